// Calls made from inside a transform's own output callback, and a callback
// registered while the reader thread emits.
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "ZTLMuxora.h"
#include "api/threaded_stages.h"
#include "support/test_stages.h"

namespace muxora::testing {
namespace {

MUXORA_HANDLE g_handle = nullptr;

bool WaitFor(const std::atomic<bool>& flag) {
    for (int i = 0; i < 5000 && !flag.load(); ++i) ThreadSleepMs(1);
    return flag.load();
}

// On the reader thread: waits until the caller's Stop has reached the parser,
// that is, holds the handle's lock and is about to join this thread.
void WaitForCallersStop() {
    for (int i = 0; i < 5000 && ThreadedStages::lastParser->state != STAGE_STOPPED; ++i) {
        ThreadSleepMs(1);
    }
}

// Stream mode: the packer emits inside InputFrame, so the callback runs
// inside ZTL_MUXORA_InputData with the handle's lock held.
struct Inside {
    uint32_t stop, release, input, percent, manual, reg, start;
    int calls = 0;
} g_inside;

void CallBackIn(OutputData*, MUXORA_USER) {
    if (g_inside.calls++ > 0) return;
    const uint8_t byte = 1;
    uint32_t percent = 0;
    g_inside.stop = ZTL_MUXORA_Stop(g_handle);
    g_inside.release = ZTL_MUXORA_Release(g_handle);
    g_inside.input = ZTL_MUXORA_InputData(g_handle, INPUT_STREAM, &byte, 1);
    g_inside.percent = ZTL_MUXORA_GetTransPercent(g_handle, &percent);
    g_inside.manual = ZTL_MUXORA_ManualSwitch(g_handle, "/rec/next.ts");
    g_inside.reg = ZTL_MUXORA_RegisterOutputDataCallBack(g_handle, CallBackIn, 2);
    g_inside.start = ZTL_MUXORA_Start(g_handle, nullptr, nullptr);
}

TEST(CallbackMends, StreamModeCallbackCannotStopReleaseOrFeedItsOwnTransform) {
    ScopedStageTable table(StreamStages::Table());
    const std::vector<uint8_t> header = MakeMediaInfo(SF_PS, VC_H264);
    const TransformParams params{header.data(), 40, SF_TS, 0};
    ASSERT_EQ(ZTL_MUXORA_Create(&g_handle, &params), MUXORA_OK);
    ASSERT_EQ(ZTL_MUXORA_RegisterOutputDataCallBack(g_handle, CallBackIn, 1), MUXORA_OK);
    ASSERT_EQ(ZTL_MUXORA_Start(g_handle, nullptr, "/rec/a.ts"), MUXORA_OK);
    g_inside = {};
    const uint8_t frame[3] = {7, 8, 9};
    EXPECT_EQ(ZTL_MUXORA_InputData(g_handle, INPUT_STREAM, frame, 3), MUXORA_OK);
    EXPECT_EQ(g_inside.calls, 1);
    EXPECT_EQ(g_inside.stop, MUXORA_E_PRECONDITION);
    EXPECT_EQ(g_inside.release, MUXORA_E_PRECONDITION);
    EXPECT_EQ(g_inside.input, MUXORA_E_PRECONDITION) << "the parser is not re-entered";
    EXPECT_EQ(g_inside.percent, MUXORA_E_PRECONDITION);  // stream mode has no share
    EXPECT_EQ(g_inside.manual, MUXORA_OK);
    EXPECT_EQ(g_inside.reg, MUXORA_OK);
    EXPECT_EQ(g_inside.start, MUXORA_E_PRECONDITION);   // running
    // Outside the callback the same calls work.
    EXPECT_EQ(ZTL_MUXORA_Stop(g_handle), MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_Release(g_handle), MUXORA_OK);
}

// File mode: the callback runs on the reader thread, which Stop joins.
struct ReaderInside {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> stop{0}, release{0};
    std::atomic<bool> entered{false}, done{false};
    std::atomic<bool> waitForStop{false};
} g_reader;

void CallBackOnReader(OutputData*, MUXORA_USER) {
    if (g_reader.calls.fetch_add(1) > 0) return;
    g_reader.entered = true;
    if (g_reader.waitForStop) WaitForCallersStop();
    g_reader.stop = ZTL_MUXORA_Stop(g_handle);
    g_reader.release = ZTL_MUXORA_Release(g_handle);
    g_reader.done = true;
}

class ReaderCallbackTest : public ::testing::TestWithParam<bool> {};

// Either the callback finds the lock free, or it calls while the caller's
// Stop holds the lock and waits for this very thread.
TEST_P(ReaderCallbackTest, FileModeCallbackCannotStopOrReleaseItsOwnTransform) {
    ScopedStageTable table(ThreadedStages::Table());
    const std::vector<uint8_t> header = MakeMediaInfo(SF_PS, VC_H264);
    const TransformParams params{header.data(), 40, SF_TS, 0};
    ASSERT_EQ(ZTL_MUXORA_Create(&g_handle, &params), MUXORA_OK);
    g_reader.calls = 0;
    g_reader.entered = g_reader.done = false;
    g_reader.waitForStop = GetParam();
    ASSERT_EQ(ZTL_MUXORA_RegisterOutputDataCallBack(g_handle, CallBackOnReader, 0), MUXORA_OK);
    ASSERT_EQ(ZTL_MUXORA_Start(g_handle, "/rec/source.ps", nullptr), MUXORA_OK);
    ASSERT_TRUE(WaitFor(g_reader.entered));
    if (!GetParam()) {
        ASSERT_TRUE(WaitFor(g_reader.done));
    }
    EXPECT_EQ(ZTL_MUXORA_Stop(g_handle), MUXORA_OK);  // joins the reader thread
    EXPECT_TRUE(g_reader.done.load());
    EXPECT_EQ(g_reader.stop.load(), MUXORA_E_PRECONDITION);
    EXPECT_EQ(g_reader.release.load(), MUXORA_E_PRECONDITION);
    EXPECT_EQ(ZTL_MUXORA_Release(g_handle), MUXORA_OK);
}

INSTANTIATE_TEST_SUITE_P(DuringStop, ReaderCallbackTest, ::testing::Bool());

// The other calls from the reader thread's callback: they work while the
// transform runs, and answer MUXORA_E_STOP instead of waiting for a lock
// whose holder, stopping the transform, waits for this thread.
struct ReaderCalls {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> percentRc{0}, percent{0}, manual{0}, reg{0}, input{0};
    std::atomic<bool> entered{false}, done{false};
    bool waitForStop = false;
} g_calls;

void CallOthersOnReader(OutputData*, MUXORA_USER) {
    if (g_calls.calls.fetch_add(1) > 0) return;
    g_calls.entered = true;
    if (g_calls.waitForStop) WaitForCallersStop();
    const uint8_t byte = 0;
    uint32_t percent = 0;
    g_calls.percentRc = ZTL_MUXORA_GetTransPercent(g_handle, &percent);
    g_calls.percent = percent;
    g_calls.manual = ZTL_MUXORA_ManualSwitch(g_handle, "/rec/next.ps");
    g_calls.reg = ZTL_MUXORA_RegisterOutputDataCallBack(g_handle, CallOthersOnReader, 0);
    g_calls.input = ZTL_MUXORA_InputData(g_handle, INPUT_STREAM, &byte, 1);
    g_calls.done = true;
}

TEST(CallbackMends, FileModeCallbackCallsDoNotWaitForAStoppingCaller) {
    ScopedStageTable table(ThreadedStages::Table());
    const std::vector<uint8_t> header = MakeMediaInfo(SF_PS, VC_H264);
    const TransformParams params{header.data(), 40, SF_TS, 0};
    const struct {
        bool duringStop;  // else the callback is done before the caller stops
        uint32_t percentRc, percent, manual, reg, input;
    } cases[] = {
        {false, MUXORA_OK, 100, MUXORA_OK, MUXORA_OK, MUXORA_E_PRECONDITION},
        {true, MUXORA_E_STOP, 0, MUXORA_E_STOP, MUXORA_E_STOP, MUXORA_E_STOP},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(ZTL_MUXORA_Create(&g_handle, &params), MUXORA_OK);
        g_calls.calls = 0;
        g_calls.entered = g_calls.done = false;
        g_calls.waitForStop = c.duringStop;
        ASSERT_EQ(ZTL_MUXORA_RegisterOutputDataCallBack(g_handle, CallOthersOnReader, 0), MUXORA_OK);
        ASSERT_EQ(ZTL_MUXORA_Start(g_handle, "/rec/source.ps", "/rec/out.ts"), MUXORA_OK);
        ASSERT_TRUE(WaitFor(g_calls.entered));
        if (!c.duringStop) {
            ASSERT_TRUE(WaitFor(g_calls.done));
        }
        EXPECT_EQ(ZTL_MUXORA_Stop(g_handle), MUXORA_OK);
        EXPECT_TRUE(g_calls.done.load());
        EXPECT_EQ(g_calls.percentRc.load(), c.percentRc) << "during stop: " << c.duringStop;
        EXPECT_EQ(g_calls.percent.load(), c.percent) << "during stop: " << c.duringStop;
        EXPECT_EQ(g_calls.manual.load(), c.manual) << "during stop: " << c.duringStop;
        EXPECT_EQ(g_calls.reg.load(), c.reg) << "during stop: " << c.duringStop;
        EXPECT_EQ(g_calls.input.load(), c.input) << "during stop: " << c.duringStop;
        EXPECT_EQ(ZTL_MUXORA_Release(g_handle), MUXORA_OK);
    }
}

// The function and user value registered while the reader thread emits
// always arrive together.
std::atomic<uint32_t> g_torn{0};
std::atomic<uint32_t> g_seenA{0}, g_seenB{0};
void SinkA(OutputData*, MUXORA_USER user) {
    if (user != 0xA) g_torn.fetch_add(1);
    g_seenA.fetch_add(1);
}
void SinkB(OutputData*, MUXORA_USER user) {
    if (user != 0xB) g_torn.fetch_add(1);
    g_seenB.fetch_add(1);
}

TEST(CallbackMends, RegisteringWhileTheReaderThreadEmitsHandsThePairOverWhole) {
    ScopedStageTable table(ThreadedStages::Table());
    const std::vector<uint8_t> header = MakeMediaInfo(SF_PS, VC_H264);
    const TransformParams params{header.data(), 40, SF_TS, 0};
    MUXORA_HANDLE h = nullptr;
    ASSERT_EQ(ZTL_MUXORA_Create(&h, &params), MUXORA_OK);
    g_torn = g_seenA = g_seenB = 0;
    ASSERT_EQ(ZTL_MUXORA_RegisterOutputDataCallBack(h, SinkA, 0xA), MUXORA_OK);
    ASSERT_EQ(ZTL_MUXORA_Start(h, "/rec/source.ps", nullptr), MUXORA_OK);
    for (int i = 0; i < 5000 && (g_seenA.load() < 20 || g_seenB.load() < 20); ++i) {
        ASSERT_EQ(i % 2 ? ZTL_MUXORA_RegisterOutputDataCallBack(h, SinkA, 0xA)
                        : ZTL_MUXORA_RegisterOutputDataCallBackEx(h, SinkB, 0xB),
                  MUXORA_OK);
        if (i % 64 == 0) ThreadSleepMs(1);
    }
    EXPECT_EQ(ZTL_MUXORA_Stop(h), MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_Release(h), MUXORA_OK);
    EXPECT_EQ(g_torn.load(), 0u);
    EXPECT_GT(g_seenA.load() + g_seenB.load(), 0u);
}

}  // namespace
}  // namespace muxora::testing
