// The whole table of real transforms at once, driven from many threads for
// a bounded time: every slot's transform is pushed, polled, switched,
// stopped, started again, released and created anew, while other threads
// call into the same handles. Run under ThreadSanitizer by scripts/test.sh;
// MUXORA_STRESS_SECONDS sets a longer run (2 seconds otherwise).
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

constexpr int kWorkers = 12;
constexpr uint32_t kPiece = 1024;
// Targets the slots take in turn (AVI's index reservation would not let
// 500 fit in a 32-bit process).
constexpr uint32_t kTargets[] = {SF_TS, SF_PS, SF_MP4, SF_ASF, SF_RTP, SF_LEGACY};

struct Shared {
    Bytes es;            // bare H.264, pushed in pieces
    std::string psFile;  // the same as a program stream file, read in file mode
    std::string dir;     // where targets and switches go
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> unexpected{0};
    std::atomic<uint32_t> switchesAsked{0};
    std::atomic<uint32_t> lifecycles{0};
    std::atomic<uint32_t> calls{0};
    std::string firstUnexpected;
    std::atomic<bool> noted{false};
};

// One slot's transform, re-created again and again by whichever worker
// claims it; the other workers call into its current handle meanwhile.
struct Entry {
    Shared* shared = nullptr;
    uint32_t index = 0;
    std::atomic<MUXORA_HANDLE> handle{nullptr};
    std::atomic<bool> claimed{false};
    std::atomic<uint32_t> records{0};
    uint32_t generation = 0;  // the claimer's own
    bool running = false;     // the claimer's own
    bool fileMode() const { return index % 10 == 0; }
    uint32_t target() const { return kTargets[index % (sizeof kTargets / sizeof *kTargets)]; }
};

void Note(Shared* s, const char* what, uint32_t rc) {
    s->unexpected.fetch_add(1);
    bool expected = false;
    if (s->noted.compare_exchange_strong(expected, true)) {
        s->firstUnexpected = std::string(what) + " answered " + std::to_string(rc);
    }
}

// Answers any caller may get from a handle that another thread starts,
// stops, releases and hands out again.
bool Allowed(uint32_t rc) {
    return rc == MUXORA_OK || rc == MUXORA_E_HANDLE || rc == MUXORA_E_PRECONDITION ||
           rc == MUXORA_E_STOP;
}

// Output is counted; every seventh transform's callback also asks its own
// handle for the percent, as callers do.
void OnOutput(OutputData*, MUXORA_USER user) {
    auto* e = reinterpret_cast<Entry*>(user);
    e->records.fetch_add(1, std::memory_order_relaxed);
    if (e->index % 7 == 0) {
        uint32_t percent = 0;
        const uint32_t rc = ZTL_MUXORA_GetTransPercent(e->handle.load(), &percent);
        if (!Allowed(rc)) Note(e->shared, "GetTransPercent in the callback", rc);
    }
}

std::string TargetPath(const Entry& e, const char* what, uint32_t n) {
    return e.shared->dir + "/" + std::to_string(e.index) + "_" + what + std::to_string(n);
}

void Expect(Shared* s, const char* what, uint32_t rc, uint32_t expected) {
    if (rc != expected) Note(s, what, rc);
}

// The claimer's steps: create (and register), start, stop, release.
void CreateEntry(Entry& e) {
    const Bytes header = MakeMediaInfo(e.fileMode() ? SF_PS : SF_ELEMENTARY, VC_H264);
    const TransformParams params{header.data(), 40, e.target(), 0};
    MUXORA_HANDLE h = nullptr;
    Expect(e.shared, "Create", ZTL_MUXORA_Create(&h, &params), MUXORA_OK);
    Expect(e.shared, "Register",
           ZTL_MUXORA_RegisterOutputDataCallBack(h, OnOutput, reinterpret_cast<MUXORA_USER>(&e)),
           MUXORA_OK);
    e.handle = h;
    e.running = false;
}

void StartEntry(Entry& e) {
    MUXORA_HANDLE h = e.handle.load();
    if (e.index % 25 == 0) {
        SwitchParams sp{};
        sp.switchMode = MUXORA_SWITCH_MODE;
        sp.intervalMinutes = 1;
        sp.nameMode = MUXORA_NAME_MODE;
        std::snprintf(sp.filePrefix, sizeof sp.filePrefix, "%s/%u_timed", e.shared->dir.c_str(),
                      e.index);
        Expect(e.shared, "AutoSwitch", ZTL_MUXORA_AutoSwitch(h, &sp), MUXORA_OK);
    }
    // RTP has no target file.
    const std::string target = TargetPath(e, "start", e.generation++);
    Expect(e.shared, "Start",
           ZTL_MUXORA_Start(h, e.fileMode() ? e.shared->psFile.c_str() : nullptr,
                            e.target() == SF_RTP ? nullptr : target.c_str()),
           MUXORA_OK);
    e.running = true;
}

void Lifecycle(Entry& e, uint32_t choice) {
    MUXORA_HANDLE h = e.handle.load();
    if (!e.running) {
        StartEntry(e);
    } else if (choice % 3 == 0) {
        Expect(e.shared, "Stop", ZTL_MUXORA_Stop(h), MUXORA_OK);
        e.running = false;
    } else {
        // Release stops a running transform itself.
        Expect(e.shared, "Release", ZTL_MUXORA_Release(h), MUXORA_OK);
        CreateEntry(e);
    }
    e.shared->lifecycles.fetch_add(1, std::memory_order_relaxed);
}

// Any thread, on whatever transform the entry's handle names now.
void Use(Entry& e, uint32_t choice, uint32_t* offset) {
    Shared* s = e.shared;
    MUXORA_HANDLE h = e.handle.load();
    s->calls.fetch_add(1, std::memory_order_relaxed);
    switch (choice % 8) {
        case 0: {
            uint32_t percent = 0;
            const uint32_t rc = ZTL_MUXORA_GetTransPercent(h, &percent);
            if (!Allowed(rc)) Note(s, "GetTransPercent", rc);
            break;
        }
        case 1: {
            const uint32_t n = s->switchesAsked.fetch_add(1);
            const uint32_t rc = ZTL_MUXORA_ManualSwitch(h, TargetPath(e, "switch", n).c_str());
            if (!Allowed(rc)) Note(s, "ManualSwitch", rc);
            break;
        }
        case 2: {
            const uint32_t rc = ZTL_MUXORA_RegisterOutputDataCallBackEx(
                h, OnOutput, reinterpret_cast<MUXORA_USER>(&e));
            if (!Allowed(rc)) Note(s, "Register", rc);
            break;
        }
        default: {
            if (*offset + kPiece > s->es.size()) *offset = 0;
            const uint32_t rc =
                ZTL_MUXORA_InputData(h, INPUT_STREAM, s->es.data() + *offset, kPiece);
            *offset += kPiece;
            if (!Allowed(rc)) Note(s, "InputData", rc);
            break;
        }
    }
}

struct Worker {
    Shared* shared;
    std::vector<Entry>* entries;
    uint32_t seed;
    uint32_t Next() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    }
};

void Churn(void* arg) {
    auto* w = static_cast<Worker*>(arg);
    uint32_t offset = 0;
    while (!w->shared->stop.load()) {
        Entry& e = (*w->entries)[w->Next() % w->entries->size()];
        const uint32_t choice = w->Next();
        bool free = false;
        if (choice % 4 == 0 && e.claimed.compare_exchange_strong(free, true)) {
            Lifecycle(e, w->Next());
            e.claimed = false;
        } else {
            Use(e, choice, &offset);
        }
    }
}

void Fill(void* arg) {
    auto* w = static_cast<Worker*>(arg);
    for (size_t i = w->seed; i < w->entries->size(); i += kWorkers) {
        CreateEntry((*w->entries)[i]);
        StartEntry((*w->entries)[i]);
    }
}

void RunWorkers(std::vector<Worker>& workers, void (*proc)(void*)) {
    std::vector<ThreadHandle> threads;
    for (Worker& w : workers) threads.push_back(ThreadCreate(proc, &w));
    for (ThreadHandle t : threads) {
        ASSERT_NE(t, nullptr);
        ThreadJoin(t);
        ThreadClose(t);
    }
}

uint32_t StressSeconds() {
    const char* text = std::getenv("MUXORA_STRESS_SECONDS");
    const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return seconds > 0 ? static_cast<uint32_t>(seconds) : 2;
}

class StressRealStages : public ::testing::Test {
protected:
    // The targets and switches of the run (or of an earlier one that
    // ended before it could remove them).
    void TearDown() override { RemoveDirectory(shared_.dir); }
    static void RemoveDirectory(const std::string& dir) {
        for (const std::string& name : ListNames(dir)) std::remove((dir + "/" + name).c_str());
        rmdir(dir.c_str());
    }
    static std::vector<std::string> ListNames(const std::string& dir);
    Shared shared_;
};

std::vector<std::string> StressRealStages::ListNames(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        }
        closedir(d);
    }
    return names;
}

TEST_F(StressRealStages, FiveHundredTransformsPushSwitchStopAndReleaseOnManyThreads) {
    Shared& s = shared_;
    const Bytes one = ReadTestData("es/h264_baseline.264");
    for (int i = 0; i < 8; ++i) s.es.insert(s.es.end(), one.begin(), one.end());
    s.dir = ::testing::TempDir() + "muxora_stress_" + std::to_string(getpid());
    RemoveDirectory(s.dir);
    ASSERT_TRUE(MakeDirectory(s.dir));
    s.psFile = s.dir + "/source.ps";
    PushH264ToFile(s.es, SF_PS, s.psFile);

    std::vector<Entry> entries(kHandleSlotCount);
    for (uint32_t i = 0; i < entries.size(); ++i) {
        entries[i].shared = &s;
        entries[i].index = i;
    }
    std::vector<Worker> workers;
    for (int t = 0; t < kWorkers; ++t) workers.push_back({&s, &entries, static_cast<uint32_t>(t)});
    // The whole table, created and started from all threads at once.
    RunWorkers(workers, Fill);
    ASSERT_EQ(s.unexpected.load(), 0u) << s.firstUnexpected;
    const Bytes header = MakeMediaInfo(SF_ELEMENTARY, VC_H264);
    const TransformParams params{header.data(), 40, SF_TS, 0};
    int sentinel = 0;
    MUXORA_HANDLE extra = &sentinel;
    EXPECT_EQ(ZTL_MUXORA_Create(&extra, &params), MUXORA_E_RESOURCE) << "the 501st";
    EXPECT_EQ(extra, static_cast<MUXORA_HANDLE>(&sentinel));

    // Then churn: the 500 transforms live on through every step.
    for (Worker& w : workers) w.seed = w.seed * 7919u + 17u;
    std::vector<ThreadHandle> threads;
    for (Worker& w : workers) threads.push_back(ThreadCreate(Churn, &w));
    ThreadSleepMs(StressSeconds() * 1000);
    s.stop = true;
    for (ThreadHandle t : threads) {
        ASSERT_NE(t, nullptr);
        ThreadJoin(t);
        ThreadClose(t);
    }
    EXPECT_EQ(s.unexpected.load(), 0u) << s.firstUnexpected;
    std::printf("%u calls, %u starts, stops and releases, %u switches asked in %u s\n",
                s.calls.load(), s.lifecycles.load(), s.switchesAsked.load(), StressSeconds());
    EXPECT_GT(s.lifecycles.load(), 0u);
    EXPECT_GT(s.switchesAsked.load(), 0u);
    // Still all 500, and the 501st still refused.
    extra = &sentinel;
    EXPECT_EQ(ZTL_MUXORA_Create(&extra, &params), MUXORA_E_RESOURCE) << "the 501st after the churn";
    uint32_t withOutput = 0;
    for (Entry& e : entries) {
        if (e.records.load() > 0) ++withOutput;
        EXPECT_EQ(ZTL_MUXORA_Release(e.handle.load()), MUXORA_OK) << "entry " << e.index;
    }
    EXPECT_GT(withOutput, kHandleSlotCount / 2);
    for (uint32_t i = 0; i < kHandleSlotCount; ++i)
        EXPECT_TRUE(SlotLooksFree(HandleSlots()[i])) << "slot " << i;
}

}  // namespace
}  // namespace muxora::testing
