// Timed cutting of the target file: the argument and state checks, the tick
// count that leads to a cut, the name of the new file, and the timer's life.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/threaded_stages.h"
#include "core/target_file.h"
#include "core/transform_context.h"
#include "formats/mp4/mp4_test_support.h"  // WriteWholeFile
#include "support/test_files.h"
#include "support/test_stages.h"

namespace muxora::testing {
namespace {

// At 500 ms a tick this is 120. The failure test at the end writes 120 out, so a change of the
// tick length must reach it as well.
constexpr uint32_t kTicksPerMinute = 60000 / TransformContext::kSwitchTickMs;  // 120

// The record starts zeroed and at most sizeof - 1 characters are copied, so the prefix ends in a
// NUL; strncpy alone would not guarantee that for a long one.
SwitchParams Params(uint32_t switchMode, uint32_t interval, uint32_t nameMode,
                    const char* prefix = "/rec/cam1") {
    SwitchParams p{};
    p.switchMode = switchMode;
    p.intervalMinutes = interval;
    p.nameMode = nameMode;
    std::strncpy(p.filePrefix, prefix, sizeof p.filePrefix - 1);
    return p;
}

class AutoSwitchTest : public ::testing::Test {
protected:
    // The casts are unchecked and hold only while the table given to the context builds an
    // EmitterPacker and a ReaderParser.
    void SetUp() override {
        header = MakeMediaInfo(SF_PS, VC_H264);
        const TransformParams params{header.data(), 40, SF_PS, 0};
        ASSERT_EQ(context.Create(&params), MUXORA_OK);
        packer = static_cast<EmitterPacker*>(context.packer());
        parser = static_cast<ReaderParser*>(context.parser());
    }
    // The path of the last requested switch ("" when none is pending).
    std::string TakeSwitch() {
        char path[kMaxSwitchPath];
        // path is not initialised, so it is read only after Take has returned true.
        return packer->switchRequest.Take(path) ? std::string(path) : std::string();
    }
    std::vector<uint8_t> header;
    TransformContext context{ThreadedStages::Table()};
    EmitterPacker* packer = nullptr;
    ReaderParser* parser = nullptr;
};

TEST_F(AutoSwitchTest, ArgumentAndStateChecksInTheirOrder) {
    // The checks run in a fixed order: null record, then state, then values. That is why mode 1
    // gives MUXORA_E_PRECONDITION while running but MUXORA_E_PARA on an idle context, and why a
    // null record gives MUXORA_E_PARA even while running. The longest interval is 35791 minutes:
    // times 60000 that is 2147460000 ms, the last whole minute below 2^31, and 35792 would pass
    // it.
    enum Before { IDLE, CONFIGURED, RUNNING };
    const SwitchParams good = Params(2, 1, 2);
    const struct {
        const char* name;
        Before before;
        bool null;
        SwitchParams params;
        uint32_t rc;
    } cases[] = {
        {"null record", IDLE, true, {}, MUXORA_E_PARA},
        {"null record while running", RUNNING, true, {}, MUXORA_E_PARA},
        {"while running", RUNNING, false, good, MUXORA_E_PRECONDITION},
        {"bad mode while running", RUNNING, false, Params(1, 1, 2), MUXORA_E_PRECONDITION},
        {"configured twice", CONFIGURED, false, good, MUXORA_E_PRECONDITION},
        {"bad interval when configured", CONFIGURED, false, Params(2, 0, 2), MUXORA_E_PRECONDITION},
        {"switchMode 1", IDLE, false, Params(1, 1, 2), MUXORA_E_PARA},
        {"switchMode 3", IDLE, false, Params(3, 1, 2), MUXORA_E_PARA},
        {"nameMode 0", IDLE, false, Params(2, 1, 0), MUXORA_E_PARA},
        {"nameMode 1", IDLE, false, Params(2, 1, 1), MUXORA_E_PARA},
        {"interval 0", IDLE, false, Params(2, 0, 2), MUXORA_E_PARA},
        {"interval 35792", IDLE, false, Params(2, 35792, 2), MUXORA_E_PARA},
        {"interval 0xFFFFFFFF", IDLE, false, Params(2, 0xFFFFFFFFu, 2), MUXORA_E_PARA},
        {"interval 1", IDLE, false, Params(2, 1, 2), MUXORA_OK},
        {"interval 35791", IDLE, false, Params(2, 35791, 2), MUXORA_OK},
    };
    for (const auto& c : cases) {
        // Each row gets its own context, because a running or configured one would change the
        // result of the rows after it.
        TransformContext ctx(ThreadedStages::Table());
        const TransformParams params{header.data(), 40, SF_PS, 0};
        ASSERT_EQ(ctx.Create(&params), MUXORA_OK);
        const uint32_t setup = c.before == CONFIGURED ? ctx.AutoSwitch(&good)
                               : c.before == RUNNING  ? ctx.Start(nullptr, nullptr)
                                                      : MUXORA_OK;
        ASSERT_EQ(setup, MUXORA_OK) << c.name;
        EXPECT_EQ(ctx.AutoSwitch(c.null ? nullptr : &c.params), c.rc) << c.name;
    }
}

// A second AutoSwitch on a configured context is refused, so its success after Stop shows that the
// setting is gone.
TEST_F(AutoSwitchTest, StopDropsTheConfiguration) {
    const SwitchParams p = Params(2, 1, 2);
    ASSERT_EQ(context.AutoSwitch(&p), MUXORA_OK);
    ASSERT_EQ(context.Start(nullptr, nullptr), MUXORA_OK);  // no target file: no timer
    // A timer ticks as soon as it starts, so a short sleep is enough to expose one.
    ThreadSleepMs(10);
    EXPECT_EQ(context.tickCount(), 0u);
    ASSERT_EQ(context.Stop(), MUXORA_OK);
    EXPECT_EQ(context.AutoSwitch(&p), MUXORA_OK) << "configured anew for the next run";
}

// The seconds since the epoch of a "_YYYYMMDDhhmmss.mp4" suffix, or -1.
time_t SuffixTime(const std::string& suffix) {
    // One underscore, 14 digits and the four characters of ".mp4" make 19, with the dot at index
    // 15.
    if (suffix.size() != 19 || suffix[0] != '_' || suffix.compare(15, 4, ".mp4") != 0) return -1;
    // Digits are checked first because stoi throws on text it cannot read and would also accept a
    // sign or leading spaces.
    for (int i = 1; i < 15; ++i) {
        if (suffix[i] < '0' || suffix[i] > '9') return -1;
    }
    auto num = [&](int at, int n) { return std::stoi(suffix.substr(at, n)); };
    tm t{};
    t.tm_year = num(1, 4) - 1900;
    t.tm_mon = num(5, 2) - 1;
    t.tm_mday = num(7, 2);
    t.tm_hour = num(9, 2);
    t.tm_min = num(11, 2);
    t.tm_sec = num(13, 2);
    // A negative value lets mktime work out whether daylight saving applies, so a local name made
    // in summer does not come out an hour off.
    t.tm_isdst = -1;
    return mktime(&t);
}

// Takes the prefix off and requires the rest to be a local time between before and now. One second
// of slack on either side covers the whole-second resolution of the name. ASSERT_GT comes first
// since substr throws when its start lies past the end of the string.
void ExpectCutName(const std::string& path, const std::string& prefix, time_t before) {
    ASSERT_GT(path.size(), prefix.size()) << path;
    EXPECT_EQ(path.compare(0, prefix.size(), prefix), 0) << path;
    const time_t at = SuffixTime(path.substr(prefix.size()));
    EXPECT_NE(at, -1) << "a local time suffix: " << path;
    EXPECT_GE(at, before - 1) << path;
    EXPECT_LE(at, time(nullptr) + 1) << path;
}

// Ticks driven one by one: the timer itself ticks once at the start and
// then not for an hour.
TEST_F(AutoSwitchTest, TheCutComesAtTickOneHundredTwentyPerMinute) {
    for (uint32_t minutes : {1u, 2u, 5u}) {
        TransformContext ctx(ThreadedStages::Table());
        const TransformParams params{header.data(), 40, SF_PS, 0};
        ASSERT_EQ(ctx.Create(&params), MUXORA_OK);
        auto* p = static_cast<EmitterPacker*>(ctx.packer());
        const SwitchParams sp = Params(2, minutes, 2, "/rec/cam1");
        ASSERT_EQ(ctx.AutoSwitch(&sp), MUXORA_OK);
        // With the next timer tick an hour away, the test thread is the only one calling
        // SwitchTick after the first tick, which makes the counts below exact.
        ctx.SetSwitchTimerPeriod(3600 * 1000);
        const time_t before = time(nullptr);
        ASSERT_EQ(ctx.Start(nullptr, "/rec/cam1_start.ps"), MUXORA_OK);
        for (int i = 0; i < 5000 && ctx.tickCount() == 0; ++i) ThreadSleepMs(1);
        ASSERT_EQ(ctx.tickCount(), 1u) << "the first tick comes at once";
        const uint32_t cut = minutes * kTicksPerMinute;
        // The timer supplied tick 1, so for one minute the loop makes 118 calls and reaches 119.
        // The next call is tick 120: it asks for the cut and puts the count back to 0.
        for (uint32_t tick = 2; tick < cut; ++tick) ctx.SwitchTick();
        EXPECT_EQ(p->switches.load(), 0u) << minutes << " min, tick " << cut - 1;
        ctx.SwitchTick();
        EXPECT_EQ(p->switches.load(), 1u) << minutes << " min, tick " << cut;
        EXPECT_EQ(ctx.tickCount(), 0u);
        char path[kMaxSwitchPath];
        ASSERT_TRUE(p->switchRequest.Take(path));
        ExpectCutName(path, "/rec/cam1", before);
        // This round starts from 0 with no tick from the timer, so it takes 119 calls here and one
        // more to reach the second cut.
        for (uint32_t tick = 1; tick < cut; ++tick) ctx.SwitchTick();
        EXPECT_EQ(p->switches.load(), 1u);
        ctx.SwitchTick();
        EXPECT_EQ(p->switches.load(), 2u) << "the next cut a full interval later";
        ASSERT_EQ(ctx.Stop(), MUXORA_OK);
        EXPECT_EQ(ctx.tickCount(), 0u);
        ctx.SwitchTick();  // a tick after the stop does nothing
        EXPECT_EQ(ctx.tickCount(), 0u);
        EXPECT_EQ(p->switches.load(), 2u);
    }
}

// The prefix must end inside its 128 bytes; 127 characters are the most.
TEST_F(AutoSwitchTest, APrefixWithoutItsNulIsRefusedAnd127CharactersAreTheMost) {
    SwitchParams sp = Params(2, 1, 2);
    std::memset(sp.filePrefix, 'p', sizeof sp.filePrefix);  // no NUL at all
    EXPECT_EQ(context.AutoSwitch(&sp), MUXORA_E_PARA);
    sp.filePrefix[127] = '\0';
    ASSERT_EQ(context.AutoSwitch(&sp), MUXORA_OK);
    context.SetSwitchTimerPeriod(3600 * 1000);
    const time_t before = time(nullptr);
    ASSERT_EQ(context.Start(nullptr, "/rec/start.ps"), MUXORA_OK);
    for (int i = 0; i < 5000 && context.tickCount() == 0; ++i) ThreadSleepMs(1);
    // Starts from the count the timer has already reached, so with a count of 1 it adds the 119
    // ticks still missing.
    for (uint32_t tick = context.tickCount(); tick < kTicksPerMinute; ++tick) context.SwitchTick();
    const std::string path = TakeSwitch();
    // The suffix adds 19 characters to the 127, so a path buffer needs 147 bytes with its NUL.
    EXPECT_EQ(path.size(), 127u + 19u);
    ExpectCutName(path, std::string(127, 'p'), before);
    ASSERT_EQ(context.Stop(), MUXORA_OK);
}

// Names already taken (two cuts in one second, a clock set back, no local
// time) are numbered before ".mp4"; nothing earlier is replaced.
TEST(TimedSwitchPath, ATakenNameIsNumberedBeforeItsSuffix) {
    ScratchPath dir("timed_names");
    ASSERT_TRUE(MakeDirectory(dir.str()));
    const std::string prefix = dir.str() + "/cam";
    const LocalTime at{2024, 1, 2, 10, 0, 59, 0};
    // Numbering starts at 2 and takes the first free number, but the plain name wins whenever it
    // is free, even if _2 exists. Without a local time the suffix is empty: the bare prefix is
    // tried first, then _2, with no ".mp4".
    const struct {
        const LocalTime* now;
        std::vector<std::string> taken;
        std::string expected;
    } cases[] = {
        {&at, {}, "_20240102100059.mp4"},
        {&at, {"_20240102100059.mp4"}, "_20240102100059_2.mp4"},
        {&at, {"_20240102100059.mp4", "_20240102100059_2.mp4"}, "_20240102100059_3.mp4"},
        {&at, {"_20240102100059_2.mp4"}, "_20240102100059.mp4"},
        {nullptr, {}, ""},
        {nullptr, {""}, "_2"},
        {nullptr, {"", "_2", "_3"}, "_4"},
    };
    for (const auto& c : cases) {
        // A taken file holds the single byte 1, so the read below would show it being emptied or
        // overwritten.
        for (const std::string& t : c.taken) WriteWholeFile(prefix + t, {1});
        char path[kMaxSwitchPath];
        ASSERT_TRUE(TimedSwitchPath(prefix.c_str(), c.now, path, sizeof path));
        EXPECT_EQ(std::string(path), prefix + c.expected);
        for (const std::string& t : c.taken) {
            EXPECT_EQ(ReadWholeFile(prefix + t), std::string(1, '\1')) << "kept: " << t;
            unlink((prefix + t).c_str());
        }
    }
    // The suffix and its NUL fill all 20 bytes, which leaves no room for the prefix, so the call
    // must fail instead of cutting the name short.
    char small[20];
    EXPECT_FALSE(TimedSwitchPath(prefix.c_str(), &at, small, sizeof small));
    rmdir(dir.c_str());
}

// The real timer, ticking every millisecond so that a minute's 120 ticks
// pass quickly.
TEST_F(AutoSwitchTest, TheTimerCutsUntilStopEndsIt) {
    const SwitchParams sp = Params(2, 1, 2, "/rec/fast");
    ASSERT_EQ(context.AutoSwitch(&sp), MUXORA_OK);
    // Only the real time per tick shrinks; a cut still takes 120 ticks, so two cuts need about a
    // quarter of a second and the loop below waits up to about ten.
    context.SetSwitchTimerPeriod(1);
    ASSERT_EQ(context.Start(nullptr, "/rec/fast_start.ps"), MUXORA_OK);
    for (int i = 0; i < 10000 && packer->switches.load() < 2; ++i) ThreadSleepMs(1);
    ASSERT_EQ(context.Stop(), MUXORA_OK);
    const uint32_t cuts = packer->switches.load();
    EXPECT_GE(cuts, 2u);
    EXPECT_EQ(context.tickCount(), 0u);
    ThreadSleepMs(20);
    EXPECT_EQ(packer->switches.load(), cuts) << "no tick after Stop";
    EXPECT_EQ(TakeSwitch(), "") << "the packer's stop forgot the pending cut";
}

TEST_F(AutoSwitchTest, TheTimerRunsOnlyWithATargetFile) {
    const SwitchParams sp = Params(2, 1, 2);
    ASSERT_EQ(context.AutoSwitch(&sp), MUXORA_OK);
    context.SetSwitchTimerPeriod(1);
    ASSERT_EQ(context.Start(nullptr, nullptr), MUXORA_OK);
    // At 1 ms a tick a timer would make about 30 ticks here, too few to reach 120 and reset the
    // count, so a count of 0 does mean no timer.
    ThreadSleepMs(30);
    EXPECT_EQ(context.tickCount(), 0u);
    EXPECT_EQ(packer->switches.load(), 0u);
    ASSERT_EQ(context.Stop(), MUXORA_OK);
}

// A Start that fails before the timer exists leaves a Stop that must not
// touch a timer; the next run starts one as usual.
// A start that fails leaves the transform as it was: stopped, with its
// auto-switch setting kept for the start that works, and no timer.
TEST_F(AutoSwitchTest, AStartThatFailedBeforeTheTimerLeavesNoneRunning) {
    const SwitchParams sp = Params(2, 1, 2);
    ASSERT_EQ(context.AutoSwitch(&sp), MUXORA_OK);
    context.SetSwitchTimerPeriod(1);
    enum Failing { TARGET_FILE, SOURCE_FILE };
    for (Failing failing : {TARGET_FILE, SOURCE_FILE}) {
        packer->openResult = failing == TARGET_FILE ? MUXORA_E_FILE : MUXORA_OK;
        parser->openResult = failing == SOURCE_FILE ? MUXORA_E_FILE : MUXORA_OK;
        EXPECT_EQ(context.Start("/rec/in.ps", "/rec/out.ps"), MUXORA_E_FILE);
        EXPECT_EQ(context.Start("/rec/in.ps", "/rec/out.ps"), MUXORA_E_FILE);
        ThreadSleepMs(10);
        EXPECT_EQ(context.tickCount(), 0u) << "no timer";
        // Stop first proves that nothing runs; the refusal of AutoSwitch after it can then only
        // come from the setting that is still there.
        EXPECT_EQ(context.Stop(), MUXORA_E_PRECONDITION) << "nothing runs";
        EXPECT_EQ(context.AutoSwitch(&sp), MUXORA_E_PRECONDITION) << "the setting is kept";
    }
    packer->openResult = parser->openResult = MUXORA_OK;
    ASSERT_EQ(context.Start(nullptr, "/rec/out.ps"), MUXORA_OK);
    for (int i = 0; i < 5000 && context.tickCount() == 0; ++i) ThreadSleepMs(1);
    EXPECT_GT(context.tickCount(), 0u) << "this run has its timer";
    EXPECT_EQ(context.Stop(), MUXORA_OK);
}

// A cut the timer asks for, into a directory that is not there: nobody
// waits for the tick, so the next call of the run tells it, once, and Stop
// tells it again; the current file takes every frame.
TEST(AutoSwitchFailure, IsToldByTheNextCallAndByStop) {
    const auto header = MakeMediaInfo(SF_ELEMENTARY, VC_H264);
    const auto es = ReadTestData("es/h264_baseline.264");
    ScratchPath out("timer_switch.ps");
    // Built without the ThreadedStages table, since this test compares the real contents of a
    // target file.
    TransformContext ctx;
    const TransformParams params{header.data(), 40, SF_PS, 0};
    ASSERT_EQ(ctx.Create(&params), MUXORA_OK);
    const SwitchParams sp = Params(2, 1, 2, "/nonexistent-dir/cam");
    ASSERT_EQ(ctx.AutoSwitch(&sp), MUXORA_OK);
    ctx.SetSwitchTimerPeriod(3600 * 1000);
    ASSERT_EQ(ctx.Start(nullptr, out.c_str()), MUXORA_OK);
    for (int i = 0; i < 5000 && ctx.tickCount() == 0; ++i) ThreadSleepMs(1);
    const size_t half = es.size() / 2;
    ASSERT_EQ(ctx.InputData(INPUT_STREAM, es.data(), static_cast<uint32_t>(half)), MUXORA_OK);
    for (uint32_t tick = ctx.tickCount(); tick < 120; ++tick) ctx.SwitchTick();
    EXPECT_EQ(ctx.tickCount(), 0u) << "the cut was asked for";
    // A single byte is enough to collect the error. The byte is still taken, so the next call goes
    // on at half + 1 and must not send it again.
    EXPECT_EQ(ctx.InputData(INPUT_STREAM, es.data() + half, 1), MUXORA_E_FILE);
    EXPECT_EQ(ctx.InputData(INPUT_STREAM, es.data() + half + 1,
                            static_cast<uint32_t>(es.size() - half - 1)),
              MUXORA_OK);
    EXPECT_EQ(ctx.Stop(), MUXORA_E_FILE);
    // The same stream without the timer gives the same file.
    ScratchPath plain("timer_switch_plain.ps");
    TransformContext other;
    ASSERT_EQ(other.Create(&params), MUXORA_OK);
    ASSERT_EQ(other.Start(nullptr, plain.c_str()), MUXORA_OK);
    ASSERT_EQ(other.InputData(INPUT_STREAM, es.data(), static_cast<uint32_t>(es.size())), MUXORA_OK);
    ASSERT_EQ(other.Stop(), MUXORA_OK);
    // Equal bytes show that the failed cut neither lost nor repeated input.
    EXPECT_EQ(ReadWholeFile(out.str()), ReadWholeFile(plain.str()));
}

}  // namespace
}  // namespace muxora::testing
