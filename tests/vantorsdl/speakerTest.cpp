// The speaker: buffers rendered from click stamps without an audio device, the start-up
// messages when SDL has no device to give, and a 6502 loop on a whole machine played
// through SDL's file-writing audio driver; with a Mockingboard, the card's frames through
// their ring mixed with the speaker in 16-bit stereo, and a tone from a machine's card.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cards/cardMockingboard.h"
#include "harness/testUtil.h"
#include "machine/apple2.h"
#include "system/mainApple.h"
#include "vantorsdl/sdlSpeaker.h"

namespace {

using buffer = std::vector<uint8_t>;

buffer renderOne(sdlSpeaker& s) {
    buffer b(sdlSpeaker::bufferSamples, 0x55);
    s.render(b.data(), int(b.size()));
    return b;
}

// Every sample of b[from, to) is `level`.
::testing::AssertionResult runOf(const buffer& b, size_t from, size_t to, uint8_t level) {
    for (size_t i = from; i < to; i++)
        if (b[i] != level)
            return ::testing::AssertionFailure()
                   << "sample " << i << " is " << int(b[i]) << ", not " << int(level);
    return ::testing::AssertionSuccess();
}

// Sample indices at which the level changes between the two full-swing levels or from
// silence to one of them.
std::vector<size_t> transitions(const buffer& b, size_t from, size_t to) {
    std::vector<size_t> at;
    for (size_t i = from + 1; i < to; i++)
        if (b[i] != b[i - 1] && (b[i] == 0 || b[i] == 255)) at.push_back(i);
    return at;
}

TEST(SpeakerRender, NoClicksIsSilence) {
    auto s = newSDLSpeaker();
    for (int k = 0; k < 5; k++) EXPECT_TRUE(runOf(renderOne(*s), 0, 1000, 128)) << "buffer " << k;
    EXPECT_EQ(s->lastLevel, 128);
    EXPECT_FALSE(s->lastState);
}

TEST(SpeakerRender, ClickThenDriftBackToSilence) {
    auto s = newSDLSpeaker();
    // 10654 cycles are 500.03 samples.
    s->Click(10654);
    buffer b = renderOne(*s);
    EXPECT_TRUE(runOf(b, 0, 500, 128));
    EXPECT_TRUE(runOf(b, 500, 1000, 255));
    EXPECT_TRUE(s->lastState);
    EXPECT_EQ(s->lastCycle, 10654u);

    // One level toward 128 every 100 samples, 127 steps, then silence for good.
    buffer drift;
    for (int k = 0; k < 16; k++) {
        buffer next = renderOne(*s);
        drift.insert(drift.end(), next.begin(), next.end());
    }
    for (size_t i = 0; i < drift.size(); i++) {
        const int expected = std::max(128, 254 - int(i / 100));
        ASSERT_EQ(int(drift[i]), expected) << "drift sample " << i;
    }
    EXPECT_EQ(s->lastLevel, 128);
}

TEST(SpeakerRender, DriftFromLowGoesUp) {
    auto s = newSDLSpeaker();
    s->Click(10654);
    s->Click(10654 + 2131);
    buffer b = renderOne(*s);
    EXPECT_TRUE(runOf(b, 600, 1000, 0));
    b = renderOne(*s);
    EXPECT_TRUE(runOf(b, 0, 100, 1));
    EXPECT_TRUE(runOf(b, 900, 1000, 10));
}

TEST(SpeakerRender, TwoClicks2131CyclesApartMake100Samples) {
    auto s = newSDLSpeaker();
    // 6393 cycles are 300.04 samples, 2131 more are 100.02.
    s->Click(6393);
    s->Click(6393 + 2131);
    buffer b = renderOne(*s);
    EXPECT_TRUE(runOf(b, 0, 300, 128));
    EXPECT_TRUE(runOf(b, 300, 400, 255));
    EXPECT_TRUE(runOf(b, 400, 1000, 0));
    EXPECT_FALSE(s->lastState);
    EXPECT_TRUE(s->pendingClicks.empty());
}

struct resyncCase {
    const char* name;
    uint64_t stamp;
    // Samples of 128 before the transition in the first buffer (1000: none).
    size_t silenceBefore;
    uint64_t lastCycleAfter;
};

class SpeakerResync : public ::testing::TestWithParam<resyncCase> {};

TEST_P(SpeakerResync, FarClickStartsTheBuffer) {
    const resyncCase& c = GetParam();
    auto s = newSDLSpeaker();
    s->lastCycle = 5000;
    s->Click(c.stamp);
    buffer b = renderOne(*s);
    EXPECT_TRUE(runOf(b, 0, c.silenceBefore, 128));
    // A transition at the very start writes nothing before it, so the drift begins at once.
    EXPECT_TRUE(runOf(b, c.silenceBefore, std::min<size_t>(c.silenceBefore + 100, 1000),
                      c.silenceBefore == 0 ? 254 : 255));
    EXPECT_EQ(s->lastCycle, c.lastCycleAfter);
    EXPECT_TRUE(s->lastState);
    EXPECT_TRUE(s->pendingClicks.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, SpeakerResync,
    ::testing::Values(
        // Exactly two seconds ahead: played, the gap cut to what fills the buffer.
        resyncCase{"AtTheGap", 5000 + 2045428, 1000, 5000 + 2045428},
        // One cycle further: the output jumps there and the transition opens the buffer.
        resyncCase{"PastTheGap", 5000 + 2045429, 0, 5000 + 2045429},
        resyncCase{"FarAhead", 5000 + 100000000, 0, 5000 + 100000000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpeakerRender, ResyncThenNearbyClicksPlayFromThere) {
    auto s = newSDLSpeaker();
    const uint64_t far = 3000000;
    s->Click(far);
    s->Click(far + 2131);
    buffer b = renderOne(*s);
    EXPECT_TRUE(runOf(b, 0, 100, 255));
    EXPECT_TRUE(runOf(b, 100, 1000, 0));
}

TEST(SpeakerRender, StaleClickIsIgnoredAndRemoved) {
    auto s = newSDLSpeaker();
    s->lastCycle = 100000;
    s->Click(50000);
    s->Click(100000 + 2 * 2131);
    buffer b = renderOne(*s);
    EXPECT_TRUE(runOf(b, 0, 200, 128));
    EXPECT_TRUE(runOf(b, 200, 1000, 255));
    EXPECT_TRUE(s->lastState) << "the stale click flipped the speaker";
    EXPECT_EQ(s->lastCycle, 100000u + 2 * 2131);
    EXPECT_TRUE(s->pendingClicks.empty());
}

// A machine state restored from earlier: the clicks start again from the older count, the
// ones before the step back are dropped.
TEST(SpeakerRender, CountSetBackByAStateStartsAgainThere) {
    auto s = newSDLSpeaker();
    s->lastCycle = 50'000'000;
    s->Click(50'000'000 + 2131);
    s->Click(1'000'000);
    s->Click(1'000'000 + 2 * 2131);
    buffer b = renderOne(*s);
    EXPECT_TRUE(runOf(b, 0, 200, 255)) << "the click at the restored count";
    EXPECT_TRUE(runOf(b, 200, 1000, 0));
    EXPECT_EQ(s->lastCycle, 1'000'000u + 2 * 2131);
    EXPECT_TRUE(s->pendingClicks.empty());
}

TEST(SpeakerRender, ClickThatFillsTheBufferIsAppliedOnce) {
    auto s = newSDLSpeaker();
    // 100000 cycles are 4693 samples: the buffer ends at the click.
    s->Click(100000);
    EXPECT_TRUE(runOf(renderOne(*s), 0, 1000, 128));
    EXPECT_TRUE(s->lastState);
    EXPECT_EQ(s->lastCycle, 100000u);
    EXPECT_TRUE(s->pendingClicks.empty());
    // The next buffer holds the new level, drifting from it.
    buffer b = renderOne(*s);
    EXPECT_TRUE(runOf(b, 0, 100, 254));
}

TEST(SpeakerRender, ClickInTheNextBufferKeepsItsTime) {
    auto s = newSDLSpeaker();
    // 800 samples, then 500 more: 300 of them fall in the second buffer.
    const uint64_t first = 800 * 7159 / 336 + 1;
    const uint64_t second = first + 500 * 7159 / 336 + 1;
    s->Click(first);
    s->Click(second);
    buffer b = renderOne(*s);
    EXPECT_TRUE(runOf(b, 0, 800, 128));
    EXPECT_TRUE(runOf(b, 800, 1000, 255));
    EXPECT_EQ(s->pendingClicks.size(), 1u);
    b = renderOne(*s);
    EXPECT_TRUE(runOf(b, 0, 300, 255));
    EXPECT_TRUE(runOf(b, 300, 1000, 0));
    EXPECT_EQ(s->lastCycle, second);
    EXPECT_TRUE(s->pendingClicks.empty());
}

TEST(SpeakerRender, ThousandAndFirstClickIsDropped) {
    auto s = newSDLSpeaker();
    // One cycle apart, 47 samples in all: 1000 flips leave the speaker low, 1001 high.
    for (uint64_t c = 1; c <= 1001; c++) s->Click(c);
    EXPECT_EQ(s->clickChannel.size(), 1000u);
    buffer b = renderOne(*s);
    EXPECT_FALSE(s->lastState);
    EXPECT_EQ(s->lastCycle, 1000u);
    EXPECT_EQ(s->clickChannel.size(), 0u);
    EXPECT_TRUE(s->pendingClicks.empty());
    EXPECT_TRUE(runOf(b, 47, 1000, 0));
}

// A 6502 loop clicking every 445 cycles is a square wave of 20.886 samples a half period;
// dropping the fraction at every click would make it 20 and the pitch 4% sharp.
TEST(SpeakerRender, PitchFollowsEmulatedTime) {
    auto s = newSDLSpeaker();
    const uint64_t halfPeriod = 445;
    buffer all;
    uint64_t cycle = 0;
    for (int k = 0; k < 48; k++) {
        while (cycle < uint64_t(k + 1) * 21307) s->Click(cycle += halfPeriod);
        buffer b = renderOne(*s);
        all.insert(all.end(), b.begin(), b.end());
    }
    std::vector<size_t> at = transitions(all, 0, all.size());
    ASSERT_GT(at.size(), 1000u);
    const double samplesPerHalf = double(at.back() - at.front()) / double(at.size() - 1);
    EXPECT_NEAR(samplesPerHalf, 445.0 * 336.0 / 7159.0, 0.01);
}

TEST(SpeakerRender, PendingListKeepsItsRoom) {
    auto s = newSDLSpeaker();
    const uint64_t* room = s->pendingClicks.data();
    const size_t capacity = s->pendingClicks.capacity();
    // Clicks 1000 cycles (46.9 samples) apart, far more than a buffer plays: a backlog
    // fills the queue and the pending list, short of the two seconds that would skip it.
    uint64_t cycle = 0;
    for (int k = 0; k < 30; k++) {
        while (s->clickChannel.size() < sdlSpeaker::clickCapacity) s->Click(cycle += 1000);
        renderOne(*s);
        ASSERT_EQ(s->pendingClicks.data(), room);
        ASSERT_EQ(s->pendingClicks.capacity(), capacity);
        ASSERT_LE(s->pendingClicks.size(), capacity);
    }
    // 30000 samples played every click up to 639000 cycles, in order, with no gap.
    EXPECT_EQ(s->lastCycle, 639000u);
}

// A card set to play a tone on channel A of its first chip through the VIA's ports, one
// access every 4 cycles from cycle 100, as a program writes them.
void playTone(cardMockingboard& card, uint8_t period) {
    uint64_t cycle = 100;
    auto via = [&](uint8_t reg, uint8_t value) {
        card.write(reg, value, cycle);
        cycle += 4;
    };
    via(3, 0xFF);  // DDRA
    via(2, 0x07);  // DDRB
    via(0, 0x04);  // inactive
    const uint8_t regs[][2] = {{0, period}, {1, 0}, {8, 0x0F}, {7, 0x3E}};
    for (const auto& rv : regs) {
        via(1, rv[0]);
        via(0, 0x07);  // latch the register number
        via(0, 0x04);
        via(1, rv[1]);
        via(0, 0x06);  // write
        via(0, 0x04);
    }
}

using stereo = std::vector<int16_t>;

stereo renderStereoOne(sdlSpeaker& s) {
    stereo b(2 * sdlSpeaker::bufferSamples, 0x5555);
    s.renderStereo(b.data(), int(sdlSpeaker::bufferSamples));
    return b;
}

// The cycle at which the card's frame `frames` ends.
uint64_t cycleOfFrame(size_t frames) {
    return uint64_t(frames) * 7159 / 336 + 1;
}

// The card's frames and the speaker's levels, rendered on their own, against the stereo
// output: the card waits for a backlog of two buffers, plays its frames in order on top of
// the speaker, and after running dry waits again.
TEST(SpeakerStereo, CardFramesMixWithTheSpeakerOnBothSides) {
    cardMockingboard card, twin;
    playTone(card, 0x40);
    playTone(twin, 0x40);
    auto s = newSDLSpeaker();
    auto mono = newSDLSpeaker();
    s->useMockingboard(card);
    // The speaker high from sample 300 of the first buffer, low from sample 200 of the third.
    for (sdlSpeaker* sp : {s.get(), mono.get()}) {
        sp->Click(6393);
        sp->Click(6393 + 1900 * 7159 / 336);
    }
    stereo expectedCard(2 * 5000);
    ASSERT_EQ(twin.render(cycleOfFrame(4500), expectedCard.data(), 5000), 4500u);

    // 1500 frames are short of the backlog: the speaker alone, and the frames stay.
    s->cardFeed->feed(cycleOfFrame(1500));
    buffer m = renderOne(*mono);
    stereo b = renderStereoOne(*s);
    for (size_t i = 0; i < 1000; i++) {
        const int level = (int(m[i]) - 128) * sdlSpeaker::stereoScale;
        ASSERT_EQ(b[2 * i], level) << "frame " << i;
        ASSERT_EQ(b[2 * i + 1], level) << "frame " << i;
    }
    EXPECT_EQ(s->cardFeed->ring.size(), 2 * 1500u);

    // 2500: three buffers play the card's frames 0-2499 and the last runs dry half way.
    s->cardFeed->feed(cycleOfFrame(2500));
    size_t frame = 0;
    for (int k = 0; k < 3; k++) {
        m = renderOne(*mono);
        b = renderStereoOne(*s);
        for (size_t i = 0; i < 1000; i++, frame++) {
            const int level = (int(m[i]) - 128) * sdlSpeaker::stereoScale;
            const int card = frame < 2500 ? expectedCard[2 * frame] : 0;
            ASSERT_EQ(b[2 * i], level + card) << "frame " << frame;
            ASSERT_EQ(b[2 * i + 1], level) << "frame " << frame;
        }
    }
    EXPECT_EQ(s->cardUnderruns.load(), 1u);
    EXPECT_EQ(s->cardFeed->droppedFrames.load(), 0u);

    // Dry: 1999 frames wait, 2000 play again, from where the card's sound had come to.
    s->cardFeed->feed(cycleOfFrame(2500 + 1999));
    b = renderStereoOne(*s);
    for (size_t i = 0; i < 1000; i++) ASSERT_EQ(b[2 * i], b[2 * i + 1]) << "frame " << i;
    s->cardFeed->feed(cycleOfFrame(4500));
    b = renderStereoOne(*s);
    for (size_t i = 0; i < 1000; i++)
        ASSERT_EQ(b[2 * i] - b[2 * i + 1], expectedCard[2 * (2500 + i)]) << "frame " << i;
    EXPECT_GT(*std::max_element(expectedCard.begin(), expectedCard.end()), 1000)
        << "the card played no tone";
}

// The feed as a timed event renders every 2048 cycles; a ring that has no room is not
// rendered into: the card goes on at the present, the frames are counted as dropped, and the
// feed comes every 65536 cycles meanwhile.
TEST(SpeakerStereo, FeedRendersWhenDueAndDropsWhatFindsNoRoom) {
    cardMockingboard card;
    auto s = newSDLSpeaker();
    s->useMockingboard(card);
    cardSoundFeed& feed = *s->cardFeed;
    EXPECT_EQ(feed.nextEvent(0), cardSoundFeed::pumpCycles);
    feed.runEvent(cardSoundFeed::pumpCycles - 1);
    EXPECT_EQ(card.renderedUpTo(), 0u);
    feed.runEvent(cardSoundFeed::pumpCycles);
    EXPECT_EQ(card.renderedUpTo(), cardSoundFeed::pumpCycles);
    EXPECT_EQ(feed.nextEvent(cardSoundFeed::pumpCycles + 5), 2 * cardSoundFeed::pumpCycles);

    // Ten thousand frames ahead: the ring takes 4096, the rest are skipped.
    const uint64_t far = cycleOfFrame(10000);
    feed.runEvent(far);
    EXPECT_EQ(feed.ring.size(), 2 * cardSoundFeed::ringFrames);
    EXPECT_EQ(card.renderedUpTo(), far);
    EXPECT_NEAR(double(feed.droppedFrames.load()), 10000.0 - 4096.0, 2.0);
    // A full ring is fed less often, until a feed finds room again.
    EXPECT_EQ(feed.nextEvent(far), far + cardSoundFeed::fullPumpCycles);
    // A count set back is taken up at once.
    EXPECT_EQ(feed.nextEvent(1000), 1001u);
    feed.runEvent(1001);
    EXPECT_EQ(card.renderedUpTo(), 1001u);
}

TEST(SpeakerRender, CallbackBeforeStartWritesSilence) {
    ASSERT_EQ(theSDLSpeaker.load(), nullptr);
    buffer b(1000, 0x55);
    SpeakerCallback(nullptr, b.data(), int(b.size()));
    EXPECT_TRUE(runOf(b, 0, 1000, 128));
    SpeakerCallback(nullptr, b.data(), 0);
}

// Sets environment variables for one test and puts the old values back.
class scopedEnv {
  public:
    void set(const char* name, const std::string& value) {
        const char* old = getenv(name);
        saved.push_back({name, old ? std::string(old) : std::string(), old != nullptr});
        setenv(name, value.c_str(), 1);
    }
    ~scopedEnv() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->had)
                setenv(it->name, it->value.c_str(), 1);
            else
                unsetenv(it->name);
        }
    }

  private:
    struct entry {
        const char* name;
        std::string value;
        bool had;
    };
    std::vector<entry> saved;
};

struct failureCase {
    const char* name;
    const char* driver;
    const char* file;
    const char* message;
};

class SpeakerStartFailure : public ::testing::TestWithParam<failureCase> {};

TEST_P(SpeakerStartFailure, PrintsAndGoesOnSilent) {
    const failureCase& c = GetParam();
    scopedEnv env;
    env.set("SDL_AUDIODRIVER", c.driver);
    env.set("SDL_DISKAUDIOFILE", c.file);
    auto s = newSDLSpeaker();
    ::testing::internal::CaptureStdout();
    s->start();
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    EXPECT_EQ(out.rfind(c.message, 0), 0u) << out;
    EXPECT_EQ(out.substr(out.size() - 2), ".\n") << out;
    EXPECT_GT(out.size(), std::string(c.message).size() + 2) << "no SDL error text: " << out;
    EXPECT_EQ(theSDLSpeaker.load(), nullptr);
    // The provider stays usable: clicks queue up to the capacity and the rest are dropped.
    for (uint64_t k = 1; k <= 1500; k++) s->Click(k);
    EXPECT_EQ(s->clickChannel.size(), 1000u);
}

INSTANTIATE_TEST_SUITE_P(Devices, SpeakerStartFailure,
                         ::testing::Values(failureCase{"NoSuchDriver", "nosuchdriver", "/dev/null",
                                                       "Error starting SDL audio: "},
                                           failureCase{"UnwritableFile", "disk",
                                                       "/nonexistent-folder/audio.raw",
                                                       "Error opening the SDL audio channel: "}),
                         [](const auto& info) { return std::string(info.param.name); });

// A loop toggling $C030 every 445 cycles, on a whole machine at the nominal clock, played
// through SDL's disk driver: the file holds a 1149 Hz square wave, then drifts to silence.
TEST(SpeakerMachine, SquareWaveFromASpeakerLoop) {
    std::unique_ptr<Apple2> a;
    try {
        a = MainApple({"-model", "2plus", "-disk2Slot", "-1"});
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no machine from the embedded store: " << e.what();
    }
    ASSERT_TRUE(a);

    // $6000: LDA $C030 ; LDX #109 ; DEX ; BNE $6005 ; JMP $6000
    std::vector<uint8_t>& ram = *a->mmu->physicalMainRAM->data;
    const std::vector<uint8_t> loop = {0xAD, 0x30, 0xC0, 0xA2, 109, 0xCA,
                                       0xD0, 0xFD, 0x4C, 0x00, 0x60};
    std::copy(loop.begin(), loop.end(), ram.begin() + 0x6000);
    // The monitor's reset goes through the soft-entry vector when the power-up byte matches.
    ram[0x3F2] = 0x00;
    ram[0x3F3] = 0x60;
    ram[0x3F4] = 0x60 ^ 0xA5;
    const opcodeTable& ops = *a->cpu->opcodes;
    const int halfPeriod = ops[0xAD].cycles + ops[0xA2].cycles +
                           109 * (ops[0xCA].cycles + ops[0xD0].cycles) + ops[0x4C].cycles;
    const double expectedHz = 1022714.2857142857 / (2.0 * halfPeriod);

    testutil::tempFolder dir;
    const std::string file = dir.file("audio.raw");
    scopedEnv env;
    env.set("SDL_AUDIODRIVER", "disk");
    env.set("SDL_DISKAUDIOFILE", file);
    // The driver waits a whole number of milliseconds a buffer. 25 ms, longer than the
    // 20.8 ms a buffer plays, lets the clicks run ahead instead of running dry when the
    // emulation thread is held up.
    env.set("SDL_DISKAUDIODELAY", "25");

    auto speaker = newSDLSpeaker();
    testing::internal::CaptureStdout();
    speaker->start();
    const std::string out = testing::internal::GetCapturedStdout();
    if (theSDLSpeaker.load() == nullptr) GTEST_SKIP() << "no SDL disk audio: " << out;
    a->SetSpeakerProvider(speaker.get());

    std::thread emulation([&] { a->Run(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    a->SendCommand(cmdStop);
    emulation.join();
    // The backlog plays out, then 127 drift steps of 100 samples and a buffer of silence.
    buffer samples;
    std::vector<size_t> at;
    for (int wait = 0; wait < 100; wait++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        samples = testutil::readFile(file);
        at = transitions(samples, 0, samples.size());
        if (!at.empty() && samples.size() > at.back() + 12700 + 2000) break;
    }
    SDL_CloseAudio();
    theSDLSpeaker.store(nullptr);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    samples = testutil::readFile(file);
    at = transitions(samples, 0, samples.size());
    ASSERT_GT(at.size(), 1000u) << "no square wave";

    // A middle stretch: 0.3 s after the first transition to 0.2 s before the last.
    const size_t from = at.front() + 14400;
    const size_t to = at.back() - 9600;
    ASSERT_GT(to, from + 24000) << "the tone lasted too little";
    std::vector<size_t> middle = transitions(samples, from, to);
    ASSERT_GT(middle.size(), 100u);
    const double seconds = double(middle.back() - middle.front()) / 48000.0;
    const double hz = double(middle.size() - 1) / 2.0 / seconds;
    EXPECT_NEAR(hz, expectedHz, expectedHz * 0.02) << "half period " << halfPeriod << " cycles";

    // After the last click the level only steps by one toward 128, and ends there.
    for (size_t i = at.back() + 1; i < samples.size(); i++)
        ASSERT_LE(std::abs(int(samples[i]) - int(samples[i - 1])), 1) << "sample " << i;
    ASSERT_GT(samples.size(), at.back() + 12700 + 1000) << "too short to reach silence";
    EXPECT_TRUE(runOf(samples, samples.size() - 1000, samples.size(), 128));
}

// A program on a whole machine with a Mockingboard in slot 4 sets channel A of the first chip
// to a tone of period $40 (998.7 Hz) and loops; SDL's disk driver records 16-bit stereo: the
// tone on the left, silence on the right (the speaker is left alone).
TEST(SpeakerMachine, MockingboardToneOnTheLeft) {
    std::unique_ptr<Apple2> a;
    try {
        a = MainApple({"-model", "2plus", "-disk2Slot", "-1", "-thunderClockCardSlot", "-1",
                       "-mockingboardSlot", "4"});
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no machine from the embedded store: " << e.what();
    }
    ASSERT_TRUE(a);

    // LDA #v ; STA $C4rr for each write through the first VIA, then JMP to itself.
    std::vector<uint8_t> program;
    auto via = [&](uint8_t reg, uint8_t value) {
        const std::vector<uint8_t> bytes = {0xA9, value, 0x8D, reg, 0xC4};
        program.insert(program.end(), bytes.begin(), bytes.end());
    };
    via(3, 0xFF);
    via(2, 0x07);
    via(0, 0x04);
    const uint8_t regs[][2] = {{0, 0x40}, {1, 0}, {8, 0x0F}, {7, 0x3E}};
    for (const auto& rv : regs) {
        via(1, rv[0]);
        via(0, 0x07);
        via(0, 0x04);
        via(1, rv[1]);
        via(0, 0x06);
        via(0, 0x04);
    }
    const uint16_t loop = uint16_t(0x6000 + program.size());
    program.insert(program.end(), {0x4C, uint8_t(loop), uint8_t(loop >> 8)});
    std::vector<uint8_t>& ram = *a->mmu->physicalMainRAM->data;
    std::copy(program.begin(), program.end(), ram.begin() + 0x6000);
    ram[0x3F2] = 0x00;
    ram[0x3F3] = 0x60;
    ram[0x3F4] = 0x60 ^ 0xA5;
    const double expectedHz = 1022714.2857142857 / (16 * 0x40);

    testutil::tempFolder dir;
    const std::string file = dir.file("audio.raw");
    scopedEnv env;
    env.set("SDL_AUDIODRIVER", "disk");
    env.set("SDL_DISKAUDIOFILE", file);
    // 21 ms a buffer, a little slower than the 20.8 ms it plays: the card's frames keep
    // their backlog.
    env.set("SDL_DISKAUDIODELAY", "21");

    auto speaker = newSDLSpeaker();
    speaker->useMockingboard(*a);
    ASSERT_TRUE(speaker->cardFeed) << "the machine's card was not found";
    testing::internal::CaptureStdout();
    speaker->start();
    const std::string out = testing::internal::GetCapturedStdout();
    if (theSDLSpeaker.load() == nullptr) GTEST_SKIP() << "no SDL disk audio: " << out;
    a->SetSpeakerProvider(speaker.get());

    std::thread emulation([&] { a->Run(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    a->SendCommand(cmdStop);
    emulation.join();
    SDL_CloseAudio();
    theSDLSpeaker.store(nullptr);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    a->SetSpeakerProvider(nullptr);

    const buffer bytes = testutil::readFile(file);
    ASSERT_EQ(bytes.size() % 4, 0u) << "not whole 16-bit stereo frames";
    const size_t frames = bytes.size() / 4;
    auto sample = [&](size_t frame, size_t side) {
        const size_t at = 4 * frame + 2 * side;
        return int16_t(uint16_t(bytes[at] | bytes[at + 1] << 8));
    };
    // The periods between rising zero crossings on the left: their median is the tone's,
    // whatever a buffer that ran dry or a frame skipped did to a few of them.
    std::vector<size_t> rises;
    int rightPeak = 0;
    for (size_t i = 1; i < frames; i++) {
        if (sample(i - 1, 0) < 0 && sample(i, 0) >= 0) rises.push_back(i);
        rightPeak = std::max(rightPeak, std::abs(int(sample(i, 1))));
    }
    EXPECT_EQ(rightPeak, 0) << "the right side is not silent";
    // About a second of tone at least.
    ASSERT_GT(rises.size(), 900u) << frames << " frames";
    std::vector<size_t> periods;
    for (size_t k = 1; k < rises.size(); k++) periods.push_back(rises[k] - rises[k - 1]);
    std::nth_element(periods.begin(), periods.begin() + long(periods.size() / 2), periods.end());
    const double median = double(periods[periods.size() / 2]);
    double sum = 0;
    size_t whole = 0;
    for (size_t p : periods) {
        if (std::abs(double(p) - median) > 2) continue;
        sum += double(p);
        whole++;
    }
    ASSERT_GT(whole, 9 * periods.size() / 10) << "the tone is broken up";
    const double hz = 48000.0 * double(whole) / sum;
    EXPECT_NEAR(hz, expectedHz, expectedHz * 0.01);
}

}  // namespace
