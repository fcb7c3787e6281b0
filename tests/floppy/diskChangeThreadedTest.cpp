// Disk changes handed to a running machine: the change runs on the emulation thread
// between two batches, while DOS 3.3 reads the disk, and reports back through the task
// itself. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/errors.h"
#include "floppy/cardDisk2.h"
#include "floppy/fileNib.h"
#include "floppy/floppyStartup.h"
#include "resources/resources.h"
#include "system/mainApple.h"
#include "tests/floppy/floppyTestUtil.h"

using namespace floppytest;

namespace {

struct changeResult {
    std::string error;
    std::string drive1, drive2;
};

// Runs a change on the machine's thread and waits for what it found.
changeResult change(Apple2& a, std::function<void(cardDisk2&)> action) {
    auto done = std::make_shared<std::promise<changeResult>>();
    std::future<changeResult> result = done->get_future();
    bool posted = a.PostTask([done, action](Apple2& m) {
        changeResult r;
        cardDisk2* c = findDisk2(m);
        try {
            action(*c);
        } catch (const startupError& e) {
            r.error = e.what();
        }
        r.drive1 = c->drive[0].imagePath;
        r.drive2 = c->drive[1].imagePath;
        done->set_value(r);
    });
    EXPECT_TRUE(posted);
    // A bound for a broken build only: the run loop takes tasks after every batch.
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the task did not run";
        return {};
    }
    return result.get();
}

}  // namespace

TEST(DiskChangeThreaded, ChangesRunBetweenBatchesWhileTheMachineReadsTheDisk) {
    tempFolder dir;
    // The embedded DOS 3.3 disk, as a host file of our own.
    std::string master = dir.file("master.dsk");
    std::vector<uint8_t> dos = loadResource("<internal>/dos33.dsk");
    ASSERT_EQ(dos.size(), size_t(dskImageSize));
    writeFile(master, dos);
    // A second file with the same disk: the machine boots from drive 1 while it changes, and
    // a disk of noise there could send the boot into bytes that are no program.
    std::string other = dir.file("other.dsk");
    writeFile(other, dos);
    std::string bad = dir.pattern("bad.dsk", 1000);

    auto a = MainApple({"-model", "2plus", "-mhz", "0", "-disk", master});
    ASSERT_TRUE(a);
    std::thread emulation([&] { a->Run(); });

    changeResult r = change(*a, [&](cardDisk2& c) { insertDisketteImage(c, 1, other); });
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.drive1, master);
    EXPECT_EQ(r.drive2, other);

    r = change(*a, [&](cardDisk2& c) { insertDisketteImage(c, 0, bad); });
    EXPECT_EQ(r.error.rfind("Diskette format not supported: " + bad + " is 1000 bytes, ", 0), 0u)
        << r.error;
    EXPECT_EQ(r.drive1, master);

    r = change(*a, [&](cardDisk2& c) { insertDisketteImage(c, 0, other); });
    EXPECT_EQ(r.drive1, other);
    r = change(*a, [&](cardDisk2& c) { ejectDiskette(c, 1); });
    EXPECT_EQ(r.drive2, "");
    r = change(*a, [&](cardDisk2& c) { insertDisketteImage(c, 0, master); });
    EXPECT_EQ(r.drive1, master);

    a->SendCommand(cmdStop);
    emulation.join();
}
