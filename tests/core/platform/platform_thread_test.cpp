// Threads, the re-entrant lock, the periodic timer and the local clock.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/platform/platform.h"

namespace muxora {
namespace {

using Clock = std::chrono::steady_clock;

// The cast truncates to whole milliseconds, so 19.9 ms reads as 19; a result of 20 means at least
// 20 full milliseconds went by.
int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Polls until `done` holds or about five seconds have passed.
template <typename Pred>
bool WaitFor(Pred done) {
    // The condition is tested before the clock, so one that already holds returns true without
    // sleeping, and the limit can end the wait only after a failed test.
    const auto start = Clock::now();
    while (!done()) {
        if (MsSince(start) > 5000) return false;
        ThreadSleepMs(1);
    }
    return true;
}

// The creating thread writes `self`, a plain field, once ThreadCreate has returned, by which time
// the new thread may already be running. Storing `release` afterwards publishes it, so the thread
// must not read `self` before it has seen `release`.
struct ThreadProbe {
    ThreadHandle self = nullptr;
    std::atomic<bool> ran{false};
    std::atomic<bool> sawItself{false};
    std::atomic<bool> release{false};
};

void ProbeProc(void* arg) {
    auto* probe = static_cast<ThreadProbe*>(arg);
    // The wait also holds `ran` at false while the test makes its checks. Its result is dropped,
    // so after the five-second limit the procedure goes on and a stuck test still ends.
    WaitFor([&] { return probe->release.load(); });
    probe->sawItself = ThreadIsCurrent(probe->self);
    probe->ran = true;
}

TEST(PlatformThread, RunsTheProcedureAndJoins) {
    ThreadProbe probe;
    probe.self = ThreadCreate(ProbeProc, &probe);
    ASSERT_NE(probe.self, nullptr);
    EXPECT_FALSE(ThreadIsCurrent(probe.self));
    EXPECT_FALSE(probe.ran.load());
    probe.release = true;
    // The thread works on a probe that lives on this test's stack, so it has to be joined before
    // the results are read and the probe goes away.
    ThreadJoin(probe.self);
    EXPECT_TRUE(probe.ran.load());
    EXPECT_TRUE(probe.sawItself.load());
    ThreadClose(probe.self);

    EXPECT_EQ(ThreadCreate(nullptr, nullptr), nullptr);
    EXPECT_FALSE(ThreadIsCurrent(nullptr));
    ThreadJoin(nullptr);  // ignored
}

struct Started {
    std::atomic<int> count{0};
    std::atomic<bool> wrongArg{false};
};
// Static storage, because threads whose handles were closed are never joined: one that runs late
// still finds its argument alive after the test body has returned.
Started g_started;

void MarkStarted(void* arg) {
    // The flag is set before the count goes up, so a reader that sees the full count also sees a
    // wrong argument reported by a counted thread.
    if (arg != &g_started) g_started.wrongArg = true;
    g_started.count.fetch_add(1);
}

// Closing a handle does not end the thread (as closing a thread handle
// never does): the procedure still runs with its argument, and the handle's
// memory may go at once.
TEST(PlatformThread, AThreadWhoseHandleIsClosedUnjoinedStillRuns) {
    constexpr int kThreads = 32;
    for (int i = 0; i < kThreads; ++i) {
        ThreadHandle t = ThreadCreate(MarkStarted, &g_started);
        ASSERT_NE(t, nullptr);
        ThreadClose(t);
    }
    EXPECT_TRUE(WaitFor([] { return g_started.count.load() == kThreads; }));
    EXPECT_FALSE(g_started.wrongArg.load());
}

TEST(PlatformThread, JoiningTwiceIsHarmless) {
    // The counter is shared with the test above and has to start from zero here for the exact
    // count of 1 to mean one run.
    g_started.count = 0;
    ThreadHandle t = ThreadCreate(MarkStarted, &g_started);
    ASSERT_NE(t, nullptr);
    ThreadJoin(t);
    ThreadJoin(t);
    EXPECT_EQ(g_started.count.load(), 1);
    ThreadClose(t);
}

TEST(PlatformThread, SleepLastsAtLeastItsTime) {
    const auto start = Clock::now();
    ThreadSleepMs(20);
    EXPECT_GE(MsSince(start), 20);
}

// `tried` starts at 0, which is neither answer, so a procedure that never ran fails the checks for
// 1 and for 2 alike.
struct LockProbe {
    Lock* lock = nullptr;
    std::atomic<bool> entered{false};
    std::atomic<int> tried{0};  // 1: TryEnter refused, 2: TryEnter entered
};

void TryEnterProc(void* arg) {
    auto* probe = static_cast<LockProbe*>(arg);
    if (probe->lock->TryEnter()) {
        probe->lock->Leave();
        probe->tried = 2;
    } else {
        probe->tried = 1;
    }
}

TEST(PlatformLock, TryEnterSucceedsForTheHolderAndFailsForOthers) {
    Lock lock;
    LockProbe probe;
    probe.lock = &lock;
    // The depth goes 1 with Enter, 2 with TryEnter and back to 1 with the first Leave, so the
    // other thread is refused. The second Leave brings it to 0, and the next thread gets in.
    lock.Enter();
    ASSERT_TRUE(lock.TryEnter());
    lock.Leave();
    ThreadHandle other = ThreadCreate(TryEnterProc, &probe);
    ASSERT_NE(other, nullptr);
    ThreadJoin(other);
    ThreadClose(other);
    EXPECT_EQ(probe.tried.load(), 1);
    lock.Leave();
    // The probe still holds 1 from the first thread, so a 2 can come only from this one.
    other = ThreadCreate(TryEnterProc, &probe);
    ASSERT_NE(other, nullptr);
    ThreadJoin(other);
    ThreadClose(other);
    EXPECT_EQ(probe.tried.load(), 2);
}

void EnterProc(void* arg) {
    auto* probe = static_cast<LockProbe*>(arg);
    LockGuard guard(*probe->lock);
    probe->entered = true;
}

TEST(PlatformLock, IsReentrantForItsHolderAndExcludesOthers) {
    Lock lock;
    LockProbe probe;
    probe.lock = &lock;
    lock.Enter();
    lock.Enter();  // the holder enters again without blocking
    ThreadHandle other = ThreadCreate(EnterProc, &probe);
    ASSERT_NE(other, nullptr);
    lock.Leave();
    // Gives the other thread time to get in wrongly after one Leave out of two. A slow machine can
    // only weaken this check, not make it fail, since a correct lock keeps the thread out for as
    // long as the depth is 1.
    ThreadSleepMs(50);
    EXPECT_FALSE(probe.entered.load()) << "still held once by this thread";
    lock.Leave();
    EXPECT_TRUE(WaitFor([&] { return probe.entered.load(); }));
    ThreadJoin(other);
    ThreadClose(other);
}

// What one timer saw: the time and thread of every tick, and whether two
// ticks ever overlapped.
struct TickLog {
    explicit TickLog(uint32_t busyMs = 0) : busyMs(busyMs) {}
    static constexpr int kMax = 64;
    Clock::time_point start = Clock::now();
    Clock::time_point at[kMax];
    std::thread::id thread[kMax];
    std::atomic<int> count{0};
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> lastFinished{false};
    uint32_t busyMs;
};

void LogTick(void* user) {
    auto* log = static_cast<TickLog*>(user);
    // fetch_add returns the value before the addition, so anything but 0 means another tick is
    // still between here and the matching fetch_sub.
    if (log->inside.fetch_add(1) != 0) log->overlapped = true;
    log->lastFinished = false;
    int i = log->count.load();
    if (i < TickLog::kMax) {
        log->at[i] = Clock::now();
        log->thread[i] = std::this_thread::get_id();
    }
    // The busy time comes after the time stamp, so it lies between this tick's stamp and the next
    // one's if ticks do not overlap.
    if (log->busyMs) ThreadSleepMs(log->busyMs);
    log->lastFinished = true;
    log->inside.fetch_sub(1);
    // Counted last, so whoever sees the new count also finds the slot filled, `lastFinished` set
    // and this tick no longer inside.
    log->count.fetch_add(1);
}

TEST(PlatformTimer, FirstTickComesAtOnceAndLaterOnesFollowThePeriod) {
    // Long enough that "at once" and "after a period" stay apart on a loaded machine.
    constexpr int kPeriod = 200;
    TickLog log;
    PeriodicTimer* timer = PeriodicTimerCreate(kPeriod, LogTick, &log);
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(WaitFor([&] { return log.count.load() >= 6; }));
    // Destroyed before the log is read, so that no tick can change the count or the arrays during
    // the checks.
    PeriodicTimerDestroy(timer);
    const int n = log.count.load();
    auto offset = [&](int i) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(log.at[i] - log.start).count();
    };
    EXPECT_LT(offset(0), kPeriod / 2) << "the first tick does not wait a period";
    // Offsets run from the log's start, not from the previous tick, so lateness that added up
    // would show. Tick 3 has to fall from 598 to 999 ms.
    for (int i = 1; i < n && i < TickLog::kMax; ++i) {
        // Never early; late only by scheduling slack (generous for loaded CI).
        EXPECT_GE(offset(i), i * kPeriod - 2) << "tick " << i;
        EXPECT_LT(offset(i), i * kPeriod + 400) << "tick " << i;
    }
}

TEST(PlatformTimer, TicksRunOneAfterAnotherOnOneThreadOfTheirOwn) {
    TickLog log(15);  // each tick is busy for longer than the period
    PeriodicTimer* timer = PeriodicTimerCreate(5, LogTick, &log);
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(WaitFor([&] { return log.count.load() >= 5; }));
    PeriodicTimerDestroy(timer);
    EXPECT_FALSE(log.overlapped.load());
    const int n = std::min(log.count.load(), TickLog::kMax);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(log.thread[i], log.thread[0]) << "tick " << i;
        EXPECT_NE(log.thread[i], std::this_thread::get_id()) << "tick " << i;
        if (i > 0) {
            // Stamps are taken before the 15 ms sleep in LogTick, so ticks in sequence are at
            // least that far apart although the period is 5 ms.
            EXPECT_GE(log.at[i] - log.at[i - 1], std::chrono::milliseconds(15));
        }
    }
}

TEST(PlatformTimer, DestroyWakesTheThreadEarlyAndNoTickFollows) {
    TickLog log;
    PeriodicTimer* timer = PeriodicTimerCreate(10000, LogTick, &log);
    ASSERT_NE(timer, nullptr);
    // With a 10 s period just the immediate tick can come within the wait, so the thread is then
    // idle between ticks when the timer is destroyed.
    ASSERT_TRUE(WaitFor([&] { return log.count.load() == 1; }));
    const auto start = Clock::now();
    PeriodicTimerDestroy(timer);
    EXPECT_LT(MsSince(start), 1000) << "destroy does not wait out a 10 s period";
    ThreadSleepMs(20);
    EXPECT_EQ(log.count.load(), 1);
}

TEST(PlatformTimer, DestroyLetsARunningTickFinish) {
    TickLog log(100);
    PeriodicTimer* timer = PeriodicTimerCreate(500, LogTick, &log);
    ASSERT_NE(timer, nullptr);
    // Catches the tick in the middle of its 100 ms sleep, which polling every millisecond leaves
    // ample time for. `lastFinished` can then be true after the destroy only if the destroy waited
    // for the tick to end.
    ASSERT_TRUE(WaitFor([&] { return log.inside.load() == 1; }));
    PeriodicTimerDestroy(timer);
    EXPECT_TRUE(log.lastFinished.load());
    EXPECT_EQ(log.inside.load(), 0);
    EXPECT_EQ(log.count.load(), 1);
}

TEST(PlatformTimer, RefusesNoCallbackAndAZeroPeriod) {
    TickLog log;
    EXPECT_EQ(PeriodicTimerCreate(500, nullptr, &log), nullptr);
    EXPECT_EQ(PeriodicTimerCreate(0, LogTick, &log), nullptr);
    PeriodicTimerDestroy(nullptr);  // ignored
    EXPECT_EQ(log.count.load(), 0);
}

// time() may read a coarser clock that lags the one LocalTimeNow reads by
// part of a second, so the reading matches the calendar of a second from
// the one before it to the one after the one after it.
TEST(PlatformClock, LocalTimeMatchesTheCalendar) {
    EXPECT_FALSE(LocalTimeNow(nullptr));
    time_t before = time(nullptr);
    LocalTime now{};
    ASSERT_TRUE(LocalTimeNow(&now));
    time_t after = time(nullptr);
    EXPECT_LT(now.millisecond, 1000u);
    bool matched = false;
    // If both readings of time() give 100, seconds 100 and 101 are tried; 101 covers a
    // LocalTimeNow that has already passed the turn of the second.
    for (time_t second = before; second <= after + 1 && !matched; ++second) {
        const tm* local = std::localtime(&second);  // this test's thread only
        ASSERT_NE(local, nullptr);
        // Copied because localtime returns a pointer to storage that a later call may overwrite.
        const tm expect = *local;
        // tm counts years from 1900 and months from 0, while LocalTime holds calendar figures:
        // June 2024 is 124 and 5 in tm, 2024 and 6 here.
        matched = now.year == static_cast<uint32_t>(expect.tm_year + 1900) &&
                  now.month == static_cast<uint32_t>(expect.tm_mon + 1) &&
                  now.day == static_cast<uint32_t>(expect.tm_mday) &&
                  now.hour == static_cast<uint32_t>(expect.tm_hour) &&
                  now.minute == static_cast<uint32_t>(expect.tm_min) &&
                  now.second == static_cast<uint32_t>(expect.tm_sec);
    }
    EXPECT_TRUE(matched) << now.year << "-" << now.month << "-" << now.day << " " << now.hour << ":"
                         << now.minute << ":" << now.second << " is none of the seconds from "
                         << before << " to " << after + 1;
}

}  // namespace
}  // namespace muxora
