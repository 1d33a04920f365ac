/*
 * Turns samples of a running conversion into a terminal status line and key=value report blocks. A
 * caller passes samples to Update as work goes on and one last sample to Done. Both derive speeds
 * and remaining time through RatesOf, then hand them to Line and Block. Update limits each output
 * by its own timestamp, while Done skips those limits so the final figures come out. The clock
 * starts when the object is constructed.
 */
#include "progress.h"

#include <cmath>

#include "tool_platform.h"

namespace muxora::tool {

namespace {

constexpr auto kLineEvery = std::chrono::milliseconds(250);
constexpr auto kBlockEvery = std::chrono::milliseconds(500);
constexpr double kMiB = 1024.0 * 1024.0;

// Rounds to whole seconds first: 65.4 gives "1:05" and 3725 gives "1:02:05".
std::string ClockText(double seconds) {
    const auto s = static_cast<unsigned long>(std::lround(seconds));
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lu:%02lu", s / 60, s % 60);
    }
    return text;
}

}  // namespace

Progress::Progress(bool line, std::FILE* report) : line_(line && ErrorIsTerminal()), report_(report) {}

Progress::Rates Progress::RatesOf(const ProgressSample& s) const {
    Rates r;
    r.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    // Avoids dividing by zero; the speeds stay 0 and secondsLeft stays -1.
    if (r.seconds <= 0) return r;
    r.mbPerSecond = static_cast<double>(s.bytesIn) / 1e6 / r.seconds;
    r.timesRealTime = static_cast<double>(s.mediaMs) / 1000.0 / r.seconds;
    // Input beyond the stated total would wrap the unsigned subtraction below. With 25 of 100
    // bytes read in 10 s, the estimate is 10 * 75 / 25 = 30 s.
    if (s.totalBytes > 0 && s.bytesIn > 0 && s.bytesIn <= s.totalBytes) {
        r.secondsLeft = r.seconds * static_cast<double>(s.totalBytes - s.bytesIn) / static_cast<double>(s.bytesIn);
    }
    return r;
}

void Progress::Update(const ProgressSample& s) {
    const Clock::time_point now = Clock::now();
    const Rates r = RatesOf(s);
    if (line_ && now - lineAt_ >= kLineEvery) {
        lineAt_ = now;
        Line(s, r);
    }
    if (report_ != nullptr && now - blockAt_ >= kBlockEvery) {
        blockAt_ = now;
        Block(s, r, false);
    }
}

void Progress::Done(const ProgressSample& s) {
    const Rates r = RatesOf(s);
    // Closes only a line that was begun, so a run too short to show one leaves no stray newline.
    if (line_ && lineShown_) {
        Line(s, r);
        std::fprintf(stderr, "\n");
    }
    if (report_ != nullptr) Block(s, r, true);
}

// "[#######.....]  42%  12.3 MiB  245.1 MB/s  31.2x  0:04 left"
void Progress::Line(const ProgressSample& s, const Rates& r) {
    std::string text = "\r";
    char part[96];
    if (s.totalBytes > 0) {
        char bar[31];
        // Capped at 100 so the bar never passes its 30 cells; 42 percent fills 42 * 30 / 100 = 12.
        const uint32_t filled = (s.percent > 100 ? 100 : s.percent) * 30 / 100;
        for (uint32_t i = 0; i < 30; ++i) bar[i] = i < filled ? '#' : '.';
        bar[30] = '\0';
        std::snprintf(part, sizeof part, "[%s] %3u%%  ", bar, s.percent);
        text += part;
    }
    std::snprintf(part, sizeof part, "%.1f MiB  %.1f MB/s", static_cast<double>(s.bytesIn) / kMiB, r.mbPerSecond);
    text += part;
    if (s.mediaMs > 0) {
        std::snprintf(part, sizeof part, "  %.1fx", r.timesRealTime);
        text += part;
    }
    if (r.secondsLeft >= 0 && s.percent < 100) text += "  " + ClockText(r.secondsLeft) + " left";
    // Erases what a longer earlier line left to the right.
    text += "\x1b[K";
    std::fputs(text.c_str(), stderr);
    lineShown_ = true;
}

void Progress::Block(const ProgressSample& s, const Rates& r, bool end) {
    std::fprintf(report_,
                 "bytes_in=%llu\ntotal_bytes=%llu\npercent=%u\nbytes_out=%llu\nmedia_ms=%llu\n"
                 "elapsed_s=%.3f\nspeed_mbps=%.2f\nspeed_x=%.2f\nleft_s=%.1f\nprogress=%s\n",
                 static_cast<unsigned long long>(s.bytesIn), static_cast<unsigned long long>(s.totalBytes),
                 s.percent, static_cast<unsigned long long>(s.bytesOut),
                 static_cast<unsigned long long>(s.mediaMs), r.seconds, r.mbPerSecond, r.timesRealTime,
                 end ? 0.0 : r.secondsLeft, end ? "end" : "continue");
    // Lets a reading program see the block now, not when the buffer fills.
    std::fflush(report_);
}

}  // namespace muxora::tool
