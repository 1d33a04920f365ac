// ZTL_MUXORA_Release of a running transform: it stops it as Stop does while
// the slot still names it, so that the reader thread's callback and the
// output of the stop (an MP4 index) still reach their own handle.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZTLMuxora.h"
#include "api/handle_table.h"
#include "support/api_convert.h"
#include "support/test_files.h"
#include "support/test_stages.h"

namespace muxora::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs `call` on a thread of its own and waits for it; a call that has not
// returned after 20 s is a deadlock, and the test binary ends there.
template <typename Call>
void WithinDeadline(const char* what, Call call) {
    struct Run {
        Call call;
        std::atomic<bool> done{false};
        static void Entry(void* self) {
            auto* run = static_cast<Run*>(self);
            run->call();
            run->done = true;
        }
    } run{call};
    ThreadHandle thread = ThreadCreate(&Run::Entry, &run);
    ASSERT_NE(thread, nullptr);
    for (int i = 0; i < 20000 && !run.done.load(); ++i) ThreadSleepMs(1);
    if (!run.done.load()) {
        std::fprintf(stderr, "%s has not returned after 20 s: deadlock\n", what);
        std::abort();
    }
    ThreadJoin(thread);
    ThreadClose(thread);
}

// ---- The reader thread's callback calls into its own handle ---------------

// What the callback calls on its own handle, once, while Release runs.
enum class OwnCall { kPercent, kRegister, kManualSwitch, kInputData };

struct ReaderProbe {
    MUXORA_HANDLE handle = nullptr;
    OwnCall call = OwnCall::kPercent;
    std::atomic<bool> releasing{false};
    std::atomic<int> records{0};
    std::atomic<uint32_t> answer{0xFFFFFFFFu};
};

void IgnoreOutput(OutputData*, MUXORA_USER) {}

// Waits on the reader thread until Release holds the slot's lock (the
// caller does nothing else with the handle), then makes the call.
void CallOwnHandleDuringRelease(OutputData*, MUXORA_USER user) {
    auto* p = reinterpret_cast<ReaderProbe*>(user);
    if (p->records.fetch_add(1) > 0) return;
    while (!p->releasing.load()) ThreadSleepMs(1);
    HandleSlot* slot = SlotFromHandle(p->handle);
    for (int i = 0; i < 5000 && slot->lock.TryEnter(); ++i) {
        slot->lock.Leave();
        ThreadSleepMs(1);
    }
    ThreadSleepMs(5);
    const uint8_t byte = 0;
    uint32_t percent = 0;
    switch (p->call) {
        case OwnCall::kPercent: p->answer = ZTL_MUXORA_GetTransPercent(p->handle, &percent); break;
        case OwnCall::kRegister:
            p->answer = ZTL_MUXORA_RegisterOutputDataCallBack(p->handle, IgnoreOutput, 0);
            break;
        case OwnCall::kManualSwitch:
            p->answer =
                ZTL_MUXORA_ManualSwitch(p->handle, (::testing::TempDir() + "next.ts").c_str());
            break;
        case OwnCall::kInputData:
            p->answer = ZTL_MUXORA_InputData(p->handle, INPUT_STREAM, &byte, 1);
            break;
    }
}

TEST(ReleaseRunning, AReaderCallbackCallingItsOwnHandleDoesNotHoldReleaseUp) {
    const Bytes es = ReadTestData("es/h264_baseline.264");
    const struct {
        const char* name;
        OwnCall call;
    } calls[] = {
        {"GetTransPercent", OwnCall::kPercent},
        {"RegisterOutputDataCallBack", OwnCall::kRegister},
        {"ManualSwitch", OwnCall::kManualSwitch},
        {"InputData", OwnCall::kInputData},
    };
    for (const FileModeSource& s : kFileModeSources) {
        ScratchPath source(s.name);
        PushH264ToFile(es, s.format, source.str());
        ScratchPath target("out.ts");
        const Bytes header = MakeMediaInfo(s.format, VC_H264);
        const TransformParams params{header.data(), 40, SF_TS, 0};
        for (const auto& c : calls) {
            ReaderProbe probe;
            probe.call = c.call;
            ASSERT_EQ(ZTL_MUXORA_Create(&probe.handle, &params), MUXORA_OK);
            ASSERT_EQ(
                ZTL_MUXORA_RegisterOutputDataCallBack(probe.handle, CallOwnHandleDuringRelease,
                                                      reinterpret_cast<MUXORA_USER>(&probe)),
                MUXORA_OK);
            ASSERT_EQ(ZTL_MUXORA_Start(probe.handle, source.c_str(), target.c_str()), MUXORA_OK);
            for (int i = 0; i < 5000 && probe.records.load() == 0; ++i) ThreadSleepMs(1);
            ASSERT_GT(probe.records.load(), 0) << s.name;
            probe.releasing = true;
            uint32_t released = 0xFFFFFFFFu;
            WithinDeadline("ZTL_MUXORA_Release",
                           [&] { released = ZTL_MUXORA_Release(probe.handle); });
            EXPECT_EQ(released, MUXORA_OK) << s.name << ", " << c.name;
            // As from a callback while Stop runs: the transform is stopping.
            EXPECT_EQ(probe.answer.load(), MUXORA_E_STOP) << s.name << ", " << c.name;
            EXPECT_TRUE(SlotLooksFree(*SlotFromHandle(probe.handle))) << s.name << ", " << c.name;
        }
    }
}

// ---- The output of the stop that Release makes ---------------------------

struct IndexProbe {
    MUXORA_HANDLE handle = nullptr;
    std::atomic<bool> releasing{false};
    std::atomic<bool> releaseReturned{false};
    Lock lock;  // the bytes come from the reader thread in file mode
    Bytes bytes;
    std::atomic<int> afterRelease{0};
    bool called = false;
    uint32_t stop = 0, release = 0, create = 0;
    MUXORA_HANDLE created = nullptr;
};

// The MP4 packer's last output (its moov) comes from the stop inside Release.
void CallFromReleaseOutput(OutputData* out, MUXORA_USER user) {
    auto* p = reinterpret_cast<IndexProbe*>(user);
    if (p->releaseReturned.load()) p->afterRelease.fetch_add(1);
    {
        LockGuard guard(p->lock);
        p->bytes.insert(p->bytes.end(), out->pData, out->pData + out->dataLength);
    }
    if (!p->releasing.load() || p->called) return;
    p->called = true;
    p->stop = ZTL_MUXORA_Stop(p->handle);
    p->release = ZTL_MUXORA_Release(p->handle);
    const Bytes header = MakeMediaInfo(SF_PS, VC_H264);
    const TransformParams params{header.data(), 40, SF_TS, 0};
    p->create = ZTL_MUXORA_Create(&p->created, &params);
}

bool HasBox(IndexProbe& p, const char* type) {
    LockGuard guard(p.lock);
    const std::string s(p.bytes.begin(), p.bytes.end());
    return s.find(type) != std::string::npos;
}

TEST(ReleaseRunning, TheOutputOfItsStopStillBelongsToTheHandle) {
    const Bytes es = ReadTestData("es/h264_baseline.264");
    ScratchPath mp4("source.mp4");
    PushH264ToFile(es, SF_MP4, mp4.str());
    const struct {
        const char* name;
        uint32_t format;
        const char* source;  // file mode, else the bare video is pushed
    } modes[] = {
        {"stream mode", SF_ELEMENTARY, nullptr},
        {"file mode", SF_MP4, mp4.c_str()},
    };
    for (const auto& m : modes) {
        IndexProbe probe;
        const Bytes header = MakeMediaInfo(m.format, VC_H264);
        const TransformParams params{header.data(), 40, SF_MP4, 0};
        ASSERT_EQ(ZTL_MUXORA_Create(&probe.handle, &params), MUXORA_OK);
        ASSERT_EQ(ZTL_MUXORA_RegisterOutputDataCallBack(probe.handle, CallFromReleaseOutput,
                                                        reinterpret_cast<MUXORA_USER>(&probe)),
                  MUXORA_OK);
        ASSERT_EQ(ZTL_MUXORA_Start(probe.handle, m.source, nullptr), MUXORA_OK);
        if (m.source == nullptr) {
            ASSERT_EQ(ZTL_MUXORA_InputData(probe.handle, INPUT_STREAM, es.data(),
                                           static_cast<uint32_t>(es.size())),
                      MUXORA_OK);
        } else {
            uint32_t percent = 0;
            for (int i = 0; i < 5000 && percent < 100; ++i) {
                ASSERT_EQ(ZTL_MUXORA_GetTransPercent(probe.handle, &percent), MUXORA_OK);
                ThreadSleepMs(1);
            }
            ASSERT_EQ(percent, 100u);
        }
        EXPECT_FALSE(HasBox(probe, "moov")) << m.name << ": the index comes at the stop";
        probe.releasing = true;
        EXPECT_EQ(ZTL_MUXORA_Release(probe.handle), MUXORA_OK) << m.name;
        probe.releaseReturned = true;
        EXPECT_TRUE(probe.called) << m.name;
        EXPECT_TRUE(HasBox(probe, "moov")) << m.name;
        EXPECT_EQ(probe.stop, MUXORA_E_PRECONDITION) << m.name;
        EXPECT_EQ(probe.release, MUXORA_E_PRECONDITION) << m.name;
        // The Create took another slot, not the one being released.
        EXPECT_EQ(probe.create, MUXORA_OK) << m.name;
        EXPECT_NE(probe.created, probe.handle) << m.name;
        EXPECT_TRUE(SlotLooksFree(*SlotFromHandle(probe.handle))) << m.name;
        if (probe.create == MUXORA_OK) {
            EXPECT_EQ(ZTL_MUXORA_Release(probe.created), MUXORA_OK);
        }
        EXPECT_EQ(probe.afterRelease.load(), 0) << m.name;
    }
}

}  // namespace
}  // namespace muxora::testing
