// muxora record: a live stream from standard input or a UDP port pushed
// through one transform as it arrives, into one file or, with
// --split-minutes, a file every N minutes cut by the library's timer.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZTLMuxora.h"
#include "command_line.h"
#include "commands.h"
#include "core/family_probe.h"
#include "core/platform/platform.h"
#include "core/target_file.h"
#include "detect.h"
#include "input_feed.h"
#include "targets.h"
#include "tool_common.h"
#include "tool_platform.h"
#include "transform_maker.h"
#include "udp_source.h"

namespace muxora::tool {

namespace {

using Clock = std::chrono::steady_clock;

// One more than the largest length UDP's 16-bit length field can state, so a received datagram
// fits whole in the buffer.
constexpr size_t kMaxDatagram = 65536;
constexpr size_t kReorderDepth = 32;       // packets held back to put them in order
constexpr size_t kDetectDatagrams = 64;    // looked at to tell the format
constexpr int kDetectSeconds = 3;          // the longest wait for them
// The wait given to each UDP Receive. It bounds how late the loops notice --duration, the
// detection deadline or a due status line while the source is silent.
constexpr int kPollMs = 100;

// This text is itself a printf format. RunRecordCommand fills its three places in this order: the
// reorder depth, the source formats, the target formats. A literal percent sign added here would
// have to be doubled.
const char kRecordHelp[] =
    "Usage: muxora record [OPTIONS] SOURCE OUTPUT\n"
    "\n"
    "Records a live stream into OUTPUT as it arrives. SOURCE is - (standard\n"
    "input) or udp://ADDRESS:PORT: one RTP packet per datagram, or transport\n"
    "stream packets in datagrams of 188-byte multiples. RTP packets that come\n"
    "out of order are put back in order within a window of %zu packets; the\n"
    "packets missing are counted in the summary.\n"
    "\n"
    "Options:\n"
    "  --from FMT          source format instead of detection from the first\n"
    "                      datagrams or bytes (%s)\n"
    "  --to FMT            target format (%s);\n"
    "                      default: from OUTPUT's extension\n"
    "  --split-minutes N   a new file every N minutes (1 to 35791), at the next\n"
    "                      I frame: OUTPUT is the prefix of the names, which are\n"
    "                      OUTPUT_YYYYMMDDhhmmss.mp4 whatever the target (the\n"
    "                      first from the start time)\n"
    "  --duration S        stop after S seconds\n"
    "  --quiet             no status line; only the summary and errors\n"
    "  -h, --help          show this help\n"
    "\n"
    "The end of standard input, --duration, SIGINT and SIGTERM stop the\n"
    "recording cleanly: every file is finished (an MP4 gets its index) and\n"
    "the summary is printed. OUTPUT must not exist; files are written in\n"
    "place, as they grow.\n"
    "\n"
    "Exit status: 0 done (end of input or --duration); 1 failed; 2 bad\n"
    "command line; 130 (143) stopped by SIGINT (SIGTERM), the files complete.\n";

struct RecordOptions {
    std::string from, to, source, output;
    uint32_t splitMinutes = 0;
    double duration = 0;  // seconds; 0: until the end or a stop signal
    bool quiet = false;
};

// What the callback sees.
struct Sink {
    // Atomic because the callback adds to it without taking the lock, and ShowStatus and BytesOut
    // read it.
    std::atomic<uint64_t> bytesOut{0};
    std::unique_ptr<FrameCounter> frames;  // counting as records leave, or after the run
    Lock lock;                             // the counter, between callback and status line
};

// The library calls this with the Sink address that RunRecord registered. Header records and
// records without data count neither as bytes nor as frames. A counter that cannot count live is
// left alone here; CountFrames reads the finished files instead.
void OnOutput(OutputData* record, MUXORA_USER user) {
    Sink* s = reinterpret_cast<Sink*>(user);
    if (record->dataType == OUTPUT_HEADER || record->pData == nullptr) return;
    s->bytesOut += record->dataLength;
    LockGuard guard(s->lock);
    if (s->frames && s->frames->CountsLive()) s->frames->Record(*record);
}

// The state of one run, shared by the feeding code, the status line and the summary. It keeps
// references to the options and stages, so both must outlive it. The library holds the address of
// its sink from registration until the handle is released, so the object must stay where it is for
// that time.
struct Recording {
    Recording(const RecordOptions& o, const StageTable& s) : options(o), stages(s) {}
    const RecordOptions& options;
    const StageTable& stages;
    Detection detection;
    const FamilyProbe* target = nullptr;
    MUXORA_HANDLE handle = nullptr;
    Sink sink;
    std::string firstFile;
    Clock::time_point started;
    uint64_t bytesIn = 0, units = 0;
    uint64_t lost = 0, dropped = 0, reordered = 0, truncated = 0;
    uint32_t failure = MUXORA_OK;  // the first refused InputData
    bool ended = false;            // end of input or --duration

    // A duration of 0 means no limit. Time runs from `started`, which RunRecord sets after the
    // transform has started, so the seconds spent on detection do not count.
    bool DurationOver() const {
        return options.duration > 0 &&
               std::chrono::duration<double>(Clock::now() - started).count() >= options.duration;
    }
};

// The files of the run: the first, and the cuts named after the prefix.
std::vector<std::string> RecordedFiles(const Recording& r) {
    std::vector<std::string> files{r.firstFile};
    // Without splitting there is one file and no need to read the directory.
    if (r.options.splitMinutes == 0) return files;
    const std::string& prefix = r.options.output;
    // Splits the prefix into a directory and a name: "out/cam" gives dir "out/" and stem "cam_",
    // and "cam" gives "." and "cam_". The slash stays in dir so that dir + name is a usable path.
    const size_t slash = prefix.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
    const std::string stem = (slash == std::string::npos ? prefix : prefix.substr(slash + 1)) + "_";
    // With no slash, rfind returns npos, and npos + 1 wraps to 0, so the whole string is taken.
    const std::string firstName = r.firstFile.substr(r.firstFile.rfind('/') + 1);
    for (const std::string& name : ListDirectory(dir)) {
        // The first file is already at the front of the list, so it must not be added again. The
        // names kept follow in the order ListDirectory gives them, and ShowStatus prints the last.
        if (name.compare(0, stem.size(), stem) != 0 || name == firstName) continue;
        // The length test comes first because size() - 4 would wrap for a shorter name.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".mp4") != 0) continue;
        // Later cuts sort after the first file's start time.
        if (name > firstName) files.push_back(slash == std::string::npos ? name : dir + name);
    }
    return files;
}

// "00:01:05  frames 1630  2.10 Mbit/s  lost 0  cam.ts": the rate of the
// last `windowSeconds`; where the target's frames are counted only at the
// end (MP4), the bytes written so far instead of the frames.
void ShowStatus(Recording& r, uint64_t windowBytes, double windowSeconds, bool final) {
    const double seconds = std::chrono::duration<double>(Clock::now() - r.started).count();
    const unsigned elapsed = static_cast<unsigned>(seconds);
    char count[64];
    {
        // The lock covers only the reading of the counter. It is released before the directory is
        // listed and the line printed, so the output callback does not wait for either.
        LockGuard guard(r.sink.lock);
        if (r.sink.frames && r.sink.frames->CountsLive()) {
            const FrameCounts c = r.sink.frames->counts();
            const uint64_t frames = c.video() + c.audio;
            std::snprintf(count, sizeof count, "frames %llu", static_cast<unsigned long long>(frames));
        } else {
            std::snprintf(count, sizeof count, "written %.1f MB", static_cast<double>(r.sink.bytesOut.load()) / 1e6);
        }
    }
    // 262500 bytes in one second give 262500 * 8 / 1 / 1e6 = 2.10 Mbit/s. A window of no length,
    // as on the first line shown, gives 0.
    const double mbits = windowSeconds > 0 ? static_cast<double>(windowBytes) * 8 / windowSeconds / 1e6 : 0.0;
    const std::vector<std::string> files = RecordedFiles(r);
    // The carriage return rewrites the same terminal line and the escape sequence clears the rest
    // of a longer one. Only the final line ends in a newline, so later messages start on a line of
    // their own.
    std::fprintf(stderr, "\r%02u:%02u:%02u  %s  %.2f Mbit/s  lost %llu  %s\x1b[K%s", elapsed / 3600,
                 elapsed / 60 % 60, elapsed % 60, count, mbits, static_cast<unsigned long long>(r.lost),
                 files.back().c_str(), final ? "\n" : "");
}

// A status line a second on a terminal. Its rate is that of the second
// before, not of the whole run, whose first moments hold the datagrams that
// waited for the detection.
class StatusLine {
public:
    StatusLine(Recording& r, bool on) : r_(r), on_(on && ErrorIsTerminal()) {}
    // Called freely from the receiving loops; it returns at once until a line is due.
    void Tick() {
        const Clock::time_point now = Clock::now();
        if (!on_ || now < next_) return;
        // Counted from now and not from the missed time, so a long pause is followed by one line,
        // not by a burst of them.
        next_ = now + std::chrono::seconds(1);
        Show(now, false);
    }
    // Shows the closing figures regardless of the one-second limit, but only when a line is
    // already on the screen to be closed.
    void Done() {
        if (on_ && shown_) Show(Clock::now(), true);
    }

private:
    void Show(Clock::time_point now, bool final) {
        // The first line has no earlier one to measure from, so its window is 0 seconds and its
        // rate 0. Each later line divides the bytes since the line before by the time since then.
        const double seconds = shown_ ? std::chrono::duration<double>(now - windowStart_).count() : 0.0;
        ShowStatus(r_, r_.bytesIn - windowBytes_, seconds, final);
        windowStart_ = now;
        windowBytes_ = r_.bytesIn;
        shown_ = true;
    }

    Recording& r_;
    bool on_;
    bool shown_ = false;
    Clock::time_point next_ = Clock::now();
    Clock::time_point windowStart_{};
    uint64_t windowBytes_ = 0;
};

// Passes one unit to the transform. Bytes and units are counted before the call, so refused ones
// are in the totals too. The first refusal stays in r.failure, and a later one replaces it only if
// EndsFeed says it ends the feed; RecordUdp's loop watches that field. Thus a broken first packet
// followed by a failed write leaves the failed write as the result.
uint32_t Feed(Recording& r, const uint8_t* data, size_t length) {
    r.bytesIn += length;
    ++r.units;
    const uint32_t rc = ZTL_MUXORA_InputData(r.handle, INPUT_STREAM, data, static_cast<uint32_t>(length));
    // A unit the parser refuses (one before the first I frame, a broken
    // packet) is passed over; a failed write ends the recording.
    if (rc != MUXORA_OK && (r.failure == MUXORA_OK || EndsFeed(rc))) r.failure = rc;
    return rc;
}

// The first datagrams, until a family recognises them: as one byte stream,
// or as units framed the way the family frames its files.
bool DetectDatagrams(const FamilyProbe* const* probes, const std::string& forced,
                     const std::vector<std::vector<uint8_t>>& datagrams, bool finalTry, Detection* d) {
    // RunRecord calls this after each new datagram with all those so far, so both byte strings are
    // built afresh each time. The output Detection is written only on success.
    std::vector<uint8_t> stream, framed;
    for (const auto& g : datagrams) stream.insert(stream.end(), g.begin(), g.end());
    std::string why;
    // Before 64 datagrams, or the last try at the deadline, a result is taken only if it is a
    // plain byte stream without a note. After that, one with a note will do as well.
    const bool enough = finalTry || datagrams.size() >= kDetectDatagrams;
    Detection raw;
    // A family with a cutUnit is not accepted from the joined bytes, because joining loses where
    // each datagram ended. Such families are tried below with the boundaries kept.
    if (Detect(probes, stream, forced, &raw, &why) && raw.source != nullptr && raw.source->cutUnit == nullptr &&
        (enough || raw.note.empty())) {
        *d = raw;
        return true;
    }
    for (const FamilyProbe* const* p = probes; *p != nullptr; ++p) {
        const FamilyProbe& f = **p;
        // The attempt needs all three: a way to cut units, a way to write the prefix of a record,
        // and a sniffer to recognise the result.
        if (f.cutUnit == nullptr || f.frameRecord == nullptr || f.sniff == nullptr) continue;
        if (!forced.empty() && forced != f.name) continue;
        framed.clear();
        for (const auto& g : datagrams) {
            uint8_t prefix[kMaxRecordPrefix];
            // The prefix is made from the datagram's length and put before its bytes, so `framed`
            // reads like a file of that family. The n bytes must fit in kMaxRecordPrefix.
            const uint32_t n = f.frameRecord(static_cast<uint32_t>(g.size()), prefix);
            framed.insert(framed.end(), prefix, prefix + n);
            framed.insert(framed.end(), g.begin(), g.end());
        }
        // Units tell their codecs one by one (an RTP stream's payload
        // types): all the first datagrams are looked at.
        Detection units;
        if (enough && Detect(probes, framed, f.name, &units, &why)) {
            *d = units;
            // The offset would refer to the framed copy made here. The early datagrams are handed
            // on as they came, without prefixes, so it does not apply to them.
            d->streamOffset = 0;
            return true;
        }
    }
    return false;
}

// One window per numbering (an RTP stream has one per payload type); units
// of numberings beyond the first few go on as they come.
class Reorder {
public:
    // Looks for the window of this numbering and opens one at its first unit. A linear search will
    // do, as there are at most eight. `emit` receives the units the window lets go, which may be
    // none, or several, for one Push.
    template <typename Emit>
    void Push(uint64_t numbering, uint16_t sequence, const uint8_t* data, size_t size, Emit emit) {
        for (Numbering& n : numberings_) {
            if (n.key == numbering) return n.window.Push(sequence, data, size, emit);
        }
        // A ninth numbering gets no window: its units go straight on and do not enter the counts
        // that Sum adds up.
        if (numberings_.size() >= kMaxNumberings) return emit(data, size);
        numberings_.push_back(Numbering{numbering, ReorderWindow(kReorderDepth)});
        numberings_.back().window.Push(sequence, data, size, emit);
    }
    // Must be called when the input ends, or units still held back would never reach the
    // transform. The windows are emptied one after another, in the order their numberings first
    // appeared.
    template <typename Emit>
    void Flush(Emit emit) {
        for (Numbering& n : numberings_) n.window.Flush(emit);
    }
    // Takes the counter as a pointer to a member function, so one loop serves lost, dropped and
    // reordered alike.
    uint64_t Sum(uint64_t (ReorderWindow::*count)() const) const {
        uint64_t total = 0;
        for (const Numbering& n : numberings_) total += (n.window.*count)();
        return total;
    }

private:
    static constexpr size_t kMaxNumberings = 8;
    struct Numbering {
        uint64_t key;
        ReorderWindow window;
    };
    std::vector<Numbering> numberings_;
};

// Hands a datagram on: an ordered family's units through the windows.
void HandDatagram(Recording& r, Reorder& reorder, const uint8_t* data, size_t length) {
    const FamilyProbe* source = r.detection.source;
    uint64_t numbering = 0;
    uint16_t sequence = 0;
    auto emit = [&](const uint8_t* unit, size_t size) { Feed(r, unit, size); };
    // Only a family that cuts units and can tell their order uses the windows. A datagram whose
    // order unitOrder cannot tell is fed at once, as is all input of a byte stream family.
    if (source != nullptr && source->cutUnit != nullptr && source->unitOrder != nullptr &&
        source->unitOrder(data, length, &numbering, &sequence)) {
        reorder.Push(numbering, sequence, data, length, emit);
    } else {
        Feed(r, data, length);
    }
}

std::string RecordUdp(Recording& r, UdpSource& udp, std::vector<std::vector<uint8_t>>& early,
                      StatusLine& status) {
    Reorder window;
    // The datagrams kept during detection go first and by the same path as live ones, so the
    // recording starts with them and their sequence numbers prime the windows.
    for (const auto& g : early) HandDatagram(r, window, g.data(), g.size());
    early.clear();
    std::vector<uint8_t> buffer(kMaxDatagram);
    std::string failure;
    // Left in four ways: a failure that ends the feed, the duration, a stop signal, or a read
    // error. Only the read error returns a text; a feed failure stays in r.failure for RunRecord
    // to report.
    while (!EndsFeed(r.failure)) {
        if (r.DurationOver()) {
            r.ended = true;
            break;
        }
        int error = 0;
        const long n = udp.Receive(buffer.data(), buffer.size(), kPollMs, &error);
        if (n == UdpSource::kInterrupted) break;
        if (n == UdpSource::kError) {
            failure = "cannot read " + r.options.source + ": " + SystemError(error);
            break;
        }
        // Nothing received within the wait is no error: the loop goes on to the status line and
        // then checks the duration again.
        if (n > 0) HandDatagram(r, window, buffer.data(), static_cast<size_t>(n));
        status.Tick();
    }
    // Runs however the loop ended, and while the transform still takes input. The counts are read
    // afterwards, so they include whatever the flush adds.
    window.Flush([&](const uint8_t* unit, size_t size) { Feed(r, unit, size); });
    r.lost = window.Sum(&ReorderWindow::lost);
    r.dropped = window.Sum(&ReorderWindow::dropped);
    r.reordered = window.Sum(&ReorderWindow::reordered);
    r.truncated = udp.truncated();
    return failure;
}

// The counterpart of Feed for standard input, called by StreamFeeder with the Recording as `user`.
// It counts in the same way but leaves r.failure alone; the result goes back to the feeder, and
// RecordStandardInput stores what the run returns.
uint32_t ToTransform(void* user, uint32_t dataType, const uint8_t* data, uint32_t length) {
    Recording* r = static_cast<Recording*>(user);
    r->bytesIn += length;
    ++r->units;
    return ZTL_MUXORA_InputData(r->handle, dataType, data, length);
}

std::string RecordStandardInput(Recording& r, InputReader& in, StatusLine& status) {
    StreamFeeder feeder(in, r.detection.source, ToTransform, &r);
    // Small pieces: a live stream goes on as it comes.
    const uint32_t rc = feeder.Run(64 << 10, [&]() {
        status.Tick();
        if (r.DurationOver()) return MUXORA_E_STOP;
        return MUXORA_OK;
    });
    // The code alone does not prove that the duration ended the run, so the clock is asked as
    // well. Any other result than MUXORA_OK is kept as a failure.
    const bool durationOver = rc == MUXORA_E_STOP && r.DurationOver();
    if (!durationOver && rc != MUXORA_OK) {
        r.failure = rc;
    } else if (durationOver || !in.stopped()) {
        r.ended = true;
    }
    // A read error is returned as text and comes before a transform failure in RunRecord's report.
    if (!in.failure().empty()) return in.failure();
    return "";
}

// The frames of the files, as the records told them or read back from the
// files (an MP4 lists its frames in the index written last).
FrameCounts CountFrames(Recording& r, const std::vector<std::string>& files) {
    LockGuard guard(r.sink.lock);
    // No counter means the target offers none; the summary then shows zeros.
    if (!r.sink.frames) return FrameCounts{};
    if (r.sink.frames->CountsLive()) return r.sink.frames->counts();
    FrameCounts total;
    bool first = true;
    for (const std::string& file : files) {
        // Each file gets a fresh counter. A file that cannot be read back is passed over, and the
        // total covers the others.
        std::unique_ptr<FrameCounter> counter(r.target->newFrameCounter());
        std::string why;
        if (!counter->ReadBack(file.c_str(), &why)) continue;
        // The first counts are taken over whole, so splitsPB, which chooses the wording of the
        // summary, comes from a real counter and not from an empty FrameCounts.
        if (first) total = counter->counts();
        if (!first) total.Add(counter->counts());
        first = false;
    }
    return total;
}

// The bytes of the files the packer wrote (an AVI packer hands none to
// the callback); what the records told where no file can be read.
uint64_t BytesOut(const Recording& r, const std::vector<std::string>& files) {
    uint64_t total = 0;
    bool any = false;
    for (const std::string& file : files) {
        FileFacts facts;
        int error = 0;
        // Files that cannot be examined are left out. If none can, `any` stays false and the
        // callback's own count is returned.
        if (!StatPath(file, &facts, &error) || facts.size < 0) continue;
        total += static_cast<uint64_t>(facts.size);
        any = true;
    }
    return any ? total : r.sink.bytesOut.load();
}

void PrintSummary(Recording& r, const std::vector<std::string>& files) {
    const FrameCounts c = CountFrames(r, files);
    auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    std::string names;
    for (const std::string& f : files) names += (names.empty() ? "" : ", ") + f;
    const double seconds = std::chrono::duration<double>(Clock::now() - r.started).count();
    std::fprintf(stderr, "muxora: %s (%s) -> %s: video %llu ", r.options.source.c_str(),
                 r.detection.format.c_str(), names.c_str(), n(c.video()));
    // Some counters cannot tell P from B frames; the summary then gives one figure for both.
    if (c.splitsPB) {
        std::fprintf(stderr, "(I %llu, P %llu, B %llu)", n(c.i), n(c.p), n(c.b));
    } else {
        std::fprintf(stderr, "(I %llu, P/B %llu)", n(c.i), n(c.predicted));
    }
    std::fprintf(stderr, ", audio %llu; %llu packets, lost %llu, late or doubled %llu, reordered %llu",
                 n(c.audio), n(r.units), n(r.lost), n(r.dropped), n(r.reordered));
    if (r.truncated != 0) std::fprintf(stderr, ", cut short %llu", n(r.truncated));
    std::fprintf(stderr, "; %llu bytes in, %llu bytes out; %.2f s\n", n(r.bytesIn), n(BytesOut(r, files)), seconds);
}

// Ties the signal watch to a scope, so that every return from RunRecord ends it.
struct StopSignalWatch {
    StopSignalWatch() { WatchStopSignals(); }
    ~StopSignalWatch() { UnwatchStopSignals(); }
};

// The name of the first file: OUTPUT itself, or with --split-minutes the
// prefix and the start time, as the cuts are named.
bool FirstFile(const RecordOptions& o, std::string* path, std::string* failure) {
    if (o.splitMinutes == 0) {
        *path = o.output;
    } else {
        LocalTime now{};
        const bool haveTime = LocalTimeNow(&now);
        char name[kMaxSwitchPath];
        // The prefix must leave room for its terminating zero, because RunRecord later copies
        // size() + 1 bytes into this same field. The built name must fit as well, or
        // TimedSwitchPath refuses it.
        if (o.output.size() >= sizeof(SwitchParams{}.filePrefix) ||
            !TimedSwitchPath(o.output.c_str(), haveTime ? &now : nullptr, name, sizeof name)) {
            *failure = "the prefix " + o.output + " is too long for the names of the cuts (127 characters at most)";
            return false;
        }
        *path = name;
    }
    FileFacts facts;
    int error = 0;
    // A missing file is not an error here: StatPath succeeds and reports kMissing, which is the
    // one kind accepted below.
    if (!StatPath(*path, &facts, &error)) {
        *failure = "cannot use " + *path + ": " + SystemError(error);
        return false;
    }
    if (facts.kind != FileKind::kMissing) {
        *failure = *path + " exists; record writes new files only";
        return false;
    }
    return true;
}

int RunRecord(const RecordOptions& o, const StageTable& stages) {
    // Set up before anything can wait, so a stop signal during detection is also noticed and
    // answered with a message.
    StopSignalWatch watch;
    Recording r(o, stages);
    // With splitting, OUTPUT is a prefix and its ending says nothing about the format, so an empty
    // name is passed and only --to can decide.
    r.target = FindTarget(stages.probes, o.to, o.splitMinutes != 0 ? "" : o.output);
    if (r.target == nullptr && o.splitMinutes != 0 && o.to.empty()) {
        return Fail("name the target format with --to: with --split-minutes OUTPUT is a prefix");
    }
    if (r.target == nullptr) {
        return Fail(o.to.empty() ? "cannot tell the target format from " + o.output + "; name it with --to"
                                 : "unknown target format " + o.to + " (" + TargetNames(stages.probes) + ")");
    }
    // Targets whose records need a prefix around them, or that have no file extension, are
    // refused, since here the library's packer writes the file itself.
    if (r.target->frameRecord != nullptr || r.target->extensions == nullptr) {
        return Fail(std::string("record writes the files its packer writes; ") + r.target->name +
                    " is not one of them");
    }
    std::string failure;
    if (!FirstFile(o, &r.firstFile, &failure)) return Fail(failure);

    // The source, and what it holds.
    UdpSource udp;
    InputReader in;
    std::vector<std::vector<uint8_t>> early;
    if (IsUdpUrl(o.source)) {
        if (!udp.Open(o.source, &failure)) return Fail(failure);
        const auto until = Clock::now() + std::chrono::seconds(kDetectSeconds);
        std::vector<uint8_t> buffer(kMaxDatagram);
        bool found = false;
        while (!found && Clock::now() < until) {
            int error = 0;
            const long n = udp.Receive(buffer.data(), buffer.size(), kPollMs, &error);
            // No file has been started yet, so this can return directly. The status is 128 plus
            // the signal number: 130 for SIGINT (2), 143 for SIGTERM (15).
            if (n == UdpSource::kInterrupted) {
                Fail("stopped by " + StopSignalName() + " before anything came to " + o.source +
                     "; nothing was written");
                return 128 + StopSignal();
            }
            if (n == UdpSource::kError) return Fail("cannot read " + o.source + ": " + SystemError(error));
            if (n <= 0) continue;
            early.emplace_back(buffer.begin(), buffer.begin() + n);
            // Each datagram is kept whole in `early`, both for the next attempt and for RecordUdp
            // to feed later.
            found = DetectDatagrams(stages.probes, o.from, early, false, &r.detection);
        }
        // The time is up: one last attempt takes what fewer than 64 datagrams can show. The
        // message tells a silent source from one that sent something unrecognised.
        if (!found && !DetectDatagrams(stages.probes, o.from, early, true, &r.detection)) {
            return Fail(early.empty() ? "nothing came to " + o.source + " in " + std::to_string(kDetectSeconds) + " s"
                                      : o.source + ": the datagrams hold no stream of " +
                                            (o.from.empty() ? SnifferNames(stages.probes) : o.from));
        }
    } else if (o.source == "-") {
        if (!OpenAndDetect(stages.probes, o.source, o.from, &in, &r.detection, &failure)) {
            Fail(failure);
            return StopSignal() != 0 ? 128 + StopSignal() : kExitFailure;
        }
    } else {
        return Usage("SOURCE is - or udp://ADDRESS:PORT (muxora convert reads files)");
    }
    if (!r.detection.unsupported.empty()) {
        return Fail(o.source + " (" + r.detection.format + "): " + r.detection.unsupported);
    }

    TellAudioLeftOut(*r.target, r.detection.header.audioCodec, o.source);
    TransformParams params = {&r.detection.header, MUXORA_HEADER_SIZE, r.target->systemFormat, 0};
    uint32_t rc = MakeTransform(r.stages, &r.handle, &params);
    if (rc != MUXORA_OK) {
        return Fail("cannot record " + o.source + " (" + r.detection.format + ") as " + r.target->name + ": " +
                    ResultText(rc));
    }
    // The counter must be in place before Start, since the callback looks for it with the first
    // record it gets.
    if (r.target->newFrameCounter != nullptr) r.sink.frames.reset(r.target->newFrameCounter());
    rc = ZTL_MUXORA_RegisterOutputDataCallBack(r.handle, &OnOutput, reinterpret_cast<MUXORA_USER>(&r.sink));
    if (rc == MUXORA_OK && o.splitMinutes != 0) {
        SwitchParams sp{};
        sp.switchMode = MUXORA_SWITCH_MODE;
        sp.intervalMinutes = o.splitMinutes;
        sp.nameMode = MUXORA_NAME_MODE;
        // Copies the terminating zero too. FirstFile has already refused a prefix too long for the
        // field.
        std::memcpy(sp.filePrefix, o.output.c_str(), o.output.size() + 1);
        rc = ZTL_MUXORA_AutoSwitch(r.handle, &sp);
    }
    // Runs only if registering the callback and setting the timed switch both succeeded; otherwise
    // rc still holds the first error, and the handle is released below.
    if (rc == MUXORA_OK) rc = ZTL_MUXORA_Start(r.handle, nullptr, r.firstFile.c_str());
    if (rc != MUXORA_OK) {
        ZTL_MUXORA_Release(r.handle);
        return Fail("cannot start recording into " + r.firstFile + ": " + ResultText(rc));
    }
    // Set before any feeding, as the duration, the status line and the summary all measure from
    // it.
    r.started = Clock::now();
    StatusLine status(r, !o.quiet);
    failure = IsUdpUrl(o.source) ? RecordUdp(r, udp, early, status) : RecordStandardInput(r, in, status);
    // Stop hands on what the stages hold and finishes every file.
    const uint32_t stopped = ZTL_MUXORA_Stop(r.handle);
    // After Stop, so the last line counts what the stages still held, and before any message
    // below, so that it starts on a new line.
    status.Done();
    ZTL_MUXORA_Release(r.handle);
    r.handle = nullptr;
    // The earliest cause wins: a source error first, then a failure that ended the feed, then one
    // in finishing the files. Units that were merely refused do not make the run fail.
    if (failure.empty() && EndsFeed(r.failure)) failure = "recording failed: " + ResultText(r.failure);
    if (failure.empty() && stopped != MUXORA_OK) failure = "finishing the files failed: " + ResultText(stopped);
    // Printed for failed and interrupted runs too, so the user learns what the files hold. Only
    // afterwards is the exit status chosen, a failure before a stop signal.
    PrintSummary(r, RecordedFiles(r));
    if (!failure.empty()) return Fail(failure);
    if (const int signal = StopSignal()) return 128 + signal;
    return 0;
}

const std::vector<OptionSpec> kRecordOptions = {
    {"from", 0, true}, {"to", 0, true}, {"split-minutes", 0, true}, {"duration", 0, true},
    {"quiet", 0, false}, {"help", 'h', false},
};

bool Is(const ParsedOption& option, const char* name) { return !std::strcmp(option.spec->name, name); }

}  // namespace

int RunRecordCommand(int argc, char** argv, const StageTable& stages) {
    ParsedCommandLine line;
    std::string error;
    if (!ParseCommandLine(argc, argv, 2, kRecordOptions, &line, &error)) {
        return Usage(error + " (see muxora record --help)");
    }
    // Options are handled in the order given, so --help wins over any mistake that comes after it,
    // and the last of a repeated option counts.
    RecordOptions o;
    for (const ParsedOption& option : line.options) {
        const std::string& value = option.value;
        char* end = nullptr;
        if (Is(option, "help")) {
            std::printf(kRecordHelp, kReorderDepth, SnifferNames(stages.probes).c_str(),
                        TargetNamesByAvailability(stages).c_str());
            return 0;
        }
        if (Is(option, "quiet")) o.quiet = true;
        if (Is(option, "from")) o.from = value;
        if (Is(option, "to")) o.to = value;
        if (Is(option, "split-minutes")) {
            const unsigned long n = std::strtoul(value.c_str(), &end, 10);
            // The whole value must be digits strtoul can use: "10x" leaves `end` at the x and is
            // refused. An empty value converts to 0 with `end` already at the terminator, hence
            // its own test.
            if (value.empty() || *end != '\0' || n < 1 || n > 35791) {
                return Usage("--split-minutes must be a number from 1 to 35791");
            }
            o.splitMinutes = static_cast<uint32_t>(n);
        }
        if (Is(option, "duration")) {
            o.duration = std::strtod(value.c_str(), &end);
            // Written as !(x > 0) so that "nan", which strtod accepts, is refused as well; the
            // upper limit refuses "inf".
            if (value.empty() || *end != '\0' || !(o.duration > 0) || o.duration > 1e9) {
                return Usage("--duration must be a number of seconds above 0");
            }
        }
    }
    if (line.operands.size() != 2) return Usage("record needs SOURCE and OUTPUT (see muxora record --help)");
    o.source = line.operands[0];
    o.output = line.operands[1];
    if (!o.from.empty() && FindSniffer(stages.probes, o.from) == nullptr) {
        return Usage("unknown source format " + o.from + " (" + SnifferNames(stages.probes) + ")");
    }
    if (o.output == "-") return Usage("record writes files; OUTPUT cannot be standard output");
    std::string host, port;
    // Checks only the form of the address; host and port are thrown away, and RunRecord opens the
    // source from the same text.
    if (o.source != "-" && !SplitUdpUrl(o.source, &host, &port)) {
        return Usage("SOURCE is - or udp://ADDRESS:PORT (muxora convert reads files)");
    }
    if (o.splitMinutes != 0 && o.to.empty()) {
        return Usage("name the target format with --to: with --split-minutes OUTPUT is a prefix");
    }
    // A target that cannot be used is reported here as a command line error, before RunRecord
    // opens the source or waits for datagrams.
    error = CheckTarget(o.to, o.splitMinutes != 0 ? "" : o.output, stages);
    if (!error.empty()) return Usage(error);
    return RunRecord(o, stages);
}

}  // namespace muxora::tool
