// Many transforms at once: the whole table filled, used and emptied from
// eight threads.
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "ZTLMuxora.h"
#include "api/handle_table.h"
#include "api/threaded_stages.h"

namespace muxora::testing {
namespace {

constexpr int kThreads = 8;
constexpr int kInputs = 3;
constexpr int kChurn = 40;  // extra create/use/release rounds per thread

// One tally for the records of a transform, reached from the callback through its user value.
struct Counter {
    std::atomic<uint32_t> records{0};
    std::atomic<uint32_t> wrongType{0};
};

// The user value is the address of a Counter, which must outlive the callback's registration.
// UseAndRelease sends four bytes at a time, so any other length counts as wrong; the record is
// counted either way.
void Count(OutputData* out, MUXORA_USER user) {
    auto* c = reinterpret_cast<Counter*>(user);
    if (out->dataType != OUTPUT_VIDEO || out->dataLength != 4) c->wrongType.fetch_add(1);
    c->records.fetch_add(1);
}

// Workers raise created and failures; the main thread sets go to let them move from filling the
// table to using it.
struct Shared {
    std::vector<uint8_t> header;
    std::atomic<int> created{0};
    std::atomic<bool> full{false};    // all 500 created
    std::atomic<bool> go{false};      // the 501st was tried
    std::atomic<int> failures{0};
};

struct Worker {
    Shared* shared = nullptr;
    int share = 0;
    std::vector<MUXORA_HANDLE> handles;
    std::vector<Counter> counters;
    // Counters 0 to n - 1 belong to the handles of the same index, and the extra one to all churn
    // rounds. Atomics cannot be moved and callbacks hold their addresses, so the vector gets its
    // final size here.
    explicit Worker(int n) : share(n), counters(n + 1) {}
};

// Worker threads only count mismatches; the test expects a total of zero after joining them.
void Check(Shared* s, uint32_t rc, uint32_t expected) {
    if (rc != expected) s->failures.fetch_add(1);
}

// Register, two runs of stream input, release; the callback counts.
void UseAndRelease(Shared* s, MUXORA_HANDLE h, Counter* counter) {
    const uint8_t data[4] = {0, 0, 1, 0xE0};
    Check(s, ZTL_MUXORA_RegisterOutputDataCallBack(h, Count, reinterpret_cast<MUXORA_USER>(counter)),
          MUXORA_OK);
    for (int run = 0; run < 2; ++run) {
        Check(s, ZTL_MUXORA_Start(h, nullptr, nullptr), MUXORA_OK);
        for (int i = 0; i < kInputs; ++i) {
            Check(s, ZTL_MUXORA_InputData(h, INPUT_STREAM, data, sizeof data), MUXORA_OK);
        }
        uint32_t percent = 0;
        // Progress exists only when running from a source file, so stream mode must refuse it.
        Check(s, ZTL_MUXORA_GetTransPercent(h, &percent), MUXORA_E_PRECONDITION);
        Check(s, ZTL_MUXORA_Stop(h), MUXORA_OK);
    }
    // No call with h after this: another thread may be handed the slot.
    Check(s, ZTL_MUXORA_Release(h), MUXORA_OK);
}

// Fills this worker's share of the table, waits for go, uses and releases those handles, then
// churns.
void WorkerProc(void* arg) {
    auto* w = static_cast<Worker*>(arg);
    Shared* s = w->shared;
    const TransformParams params{s->header.data(), 40, SF_TS, 0};
    for (int i = 0; i < w->share; ++i) {
        MUXORA_HANDLE h = nullptr;
        Check(s, ZTL_MUXORA_Create(&h, &params), MUXORA_OK);
        // Stored even if Create failed, which keeps handles and counters aligned and lets created
        // reach the full count; the failure shows in failures.
        w->handles.push_back(h);
        s->created.fetch_add(1);
    }
    while (!s->go.load()) ThreadSleepMs(1);
    for (int i = 0; i < w->share; ++i) UseAndRelease(s, w->handles[i], &w->counters[i]);
    // Slots are freed and taken again while the other threads do the same.
    for (int round = 0; round < kChurn; ++round) {
        MUXORA_HANDLE h = nullptr;
        Check(s, ZTL_MUXORA_Create(&h, &params), MUXORA_OK);
        UseAndRelease(s, h, &w->counters[w->share]);
    }
}

TEST(Stress, FiveHundredTransformsFromEightThreads) {
    ScopedStageTable table(StreamStages::Table());
    Shared shared;
    shared.header = MakeMediaInfo(SF_PS, VC_H264);
    std::vector<Worker*> workers;
    std::vector<ThreadHandle> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Spreads the remainder over the first threads: 500 slots give 62 each and 4 left over, so
        // four threads take 63 and four take 62.
        const int share = static_cast<int>(kHandleSlotCount) / kThreads +
                          (t < static_cast<int>(kHandleSlotCount) % kThreads ? 1 : 0);
        workers.push_back(new Worker(share));
        workers.back()->shared = &shared;
    }
    for (Worker* w : workers) {
        threads.push_back(ThreadCreate(WorkerProc, w));
        ASSERT_NE(threads.back(), nullptr);
    }
    // The wait is bounded at 20000 sleeps of 1 ms, so a stuck worker ends in a failed expectation
    // below instead of a hang.
    for (int i = 0; i < 20000 && shared.created.load() < static_cast<int>(kHandleSlotCount); ++i) {
        ThreadSleepMs(1);
    }
    EXPECT_EQ(shared.created.load(), static_cast<int>(kHandleSlotCount));
    // The 501st concurrent Create.
    const TransformParams params{shared.header.data(), 40, SF_TS, 0};
    int sentinel = 0;
    // A non-null starting value shows that a refused Create leaves the caller's handle untouched.
    MUXORA_HANDLE extra = &sentinel;
    EXPECT_EQ(ZTL_MUXORA_Create(&extra, &params), MUXORA_E_RESOURCE);
    EXPECT_EQ(extra, static_cast<MUXORA_HANDLE>(&sentinel));
    // Only now may slots be released; any earlier and the extra Create could have found a free
    // one.
    shared.go = true;
    // Joining first makes the counters final and the workers free to delete.
    for (ThreadHandle t : threads) {
        ThreadJoin(t);
        ThreadClose(t);
    }
    EXPECT_EQ(shared.failures.load(), 0);
    for (Worker* w : workers) {
        for (int i = 0; i < w->share; ++i) {
            // Two runs of three inputs make 6 records for each transform.
            EXPECT_EQ(w->counters[i].records.load(), 2u * kInputs) << "transform " << i;
            EXPECT_EQ(w->counters[i].wrongType.load(), 0u);
        }
        // 40 rounds of 6 records make 240 in the shared churn counter.
        EXPECT_EQ(w->counters[w->share].records.load(), 2u * kInputs * kChurn);
        delete w;
    }
    for (uint32_t i = 0; i < kHandleSlotCount; ++i) {
        EXPECT_TRUE(SlotLooksFree(HandleSlots()[i])) << "slot " << i;
    }
}

// A Create whose pass over a full table went by a slot that was freed
// behind it, while the slot it waited for ahead was taken: it takes the
// freed one. The wait ahead is a Create that holds its slot while its
// parser is built.
std::atomic<bool> g_holdBuild{false};
std::atomic<bool> g_building{false};
SourceParser* HeldParser(uint32_t, uint32_t) {
    if (g_holdBuild.exchange(false)) {
        g_building = true;
        while (g_building.load()) ThreadSleepMs(1);
    }
    return new ScriptedParser;
}
TargetPacker* PlainPacker(uint32_t) { return new RecordingPacker; }
constexpr StageTable kHeldTable = {HeldParser, PlainPacker};

struct CreateCall {
    const TransformParams* params;
    MUXORA_HANDLE handle = nullptr;
    uint32_t rc = 0;
    static void Run(void* self) {
        auto* c = static_cast<CreateCall*>(self);
        c->rc = ZTL_MUXORA_Create(&c->handle, c->params);
    }
};

TEST(Stress, ACreateTakesASlotFreedBehindItsPass) {
    ScopedStageTable table(kHeldTable);
    const std::vector<uint8_t> header = MakeMediaInfo(SF_PS, VC_H264);
    const TransformParams params{header.data(), 40, SF_TS, 0};
    std::vector<MUXORA_HANDLE> handles(kHandleSlotCount);
    for (MUXORA_HANDLE& h : handles) ASSERT_EQ(ZTL_MUXORA_Create(&h, &params), MUXORA_OK);
    // Slot 10 free and being taken by a Create that holds it.
    ASSERT_EQ(ZTL_MUXORA_Release(handles[10]), MUXORA_OK);
    g_holdBuild = true;
    CreateCall holder{&params}, late{&params};
    ThreadHandle holding = ThreadCreate(&CreateCall::Run, &holder);
    for (int i = 0; i < 5000 && !g_building.load(); ++i) ThreadSleepMs(1);
    ASSERT_TRUE(g_building.load());
    // The late Create passes slots 0 to 9 and waits at slot 10.
    ThreadHandle waiting = ThreadCreate(&CreateCall::Run, &late);
    ThreadSleepMs(100);
    ASSERT_EQ(ZTL_MUXORA_Release(handles[5]), MUXORA_OK);
    g_building = false;
    for (ThreadHandle t : {holding, waiting}) {
        ThreadJoin(t);
        ThreadClose(t);
    }
    EXPECT_EQ(holder.rc, MUXORA_OK);
    EXPECT_EQ(holder.handle, handles[10]);
    EXPECT_EQ(late.rc, MUXORA_OK) << "a slot was free";
    EXPECT_EQ(late.handle, handles[5]);
    handles[5] = late.rc == MUXORA_OK ? late.handle : nullptr;
    handles[10] = holder.rc == MUXORA_OK ? holder.handle : nullptr;
    for (MUXORA_HANDLE h : handles) {
        if (h != nullptr) {
            EXPECT_EQ(ZTL_MUXORA_Release(h), MUXORA_OK);
        }
    }
}

}  // namespace
}  // namespace muxora::testing
