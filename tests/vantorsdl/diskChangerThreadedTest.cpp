// The window's disk changes reach a machine that runs on its own thread: the window thread
// posts them, the run loop makes them between two batches, and the results come back to
// the window thread. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "floppy/fileNib.h"
#include "harness/testUtil.h"
#include "system/mainApple.h"
#include "vantorsdl/sdlDisks.h"

using testutil::tempFolder;

namespace {

// The results of the changes posted so far, waited for a bounded time.
std::vector<diskChangeResult> waitResults(diskChanger& disks, size_t count) {
    std::vector<diskChangeResult> all;
    for (int i = 0; i < 3000 && all.size() < count; i++) {
        for (auto& r : disks.takeResults()) all.push_back(std::move(r));
        if (all.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return all;
}

}  // namespace

TEST(DiskChangerThreaded, ChangesPostedFromTheWindowThreadComeBackInOrder) {
    tempFolder dir;
    std::string one = dir.write("one.dsk", std::vector<uint8_t>(dskImageSize, 1));
    std::string two = dir.write("two.dsk", std::vector<uint8_t>(dskImageSize, 2));
    auto a = MainApple({"-model", "2plus", "-mhz", "0", "-disk", one});
    ASSERT_TRUE(a);
    diskChanger disks(a.get());
    std::thread emulation([&] { a->Run(); });

    disks.drop(two, true);  // drive 2; two joins the list when the result is back
    std::vector<diskChangeResult> r = waitResults(disks, 1);
    disks.nextDisk();  // the list is one, two: drive 1 takes two
    disks.ejectDisk1();
    disks.nextDisk();  // one
    for (auto& x : waitResults(disks, 3)) r.push_back(std::move(x));
    a->SendCommand(cmdStop);
    emulation.join();

    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].images.drive2, "two.dsk");
    EXPECT_EQ(r[1].images.drive1, "two.dsk");
    EXPECT_EQ(r[2].images.drive1, "empty");
    EXPECT_EQ(r[3].images.drive1, "one.dsk");
    for (const auto& x : r) EXPECT_TRUE(x.changed);
    EXPECT_EQ(disks.cycle.images(), (std::vector<std::string>{one, two}));
}
