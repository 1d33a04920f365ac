// muxora convert: one transform through the public C API, fed from the
// input in bounded pieces (stream mode) or reading a regular file itself
// (file mode), written beside the output and put in place when it has a
// result.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "ZTLMuxora.h"
#include "commands.h"
#include "core/family_probe.h"
#include "core/target_file.h"
#include "detect.h"
#include "input_feed.h"
#include "output_plan.h"
#include "progress.h"
#include "source_frames.h"
#include "targets.h"
#include "tool_common.h"
#include "tool_platform.h"
#include "transform_maker.h"

namespace muxora::tool {

namespace {

constexpr size_t kInterleavedPiece = 16 << 10;  // small, so audio keeps up
constexpr uint32_t kAudioFrameBytes = 320;      // 40 ms of 8 kHz G.711
constexpr uint32_t kAudioFrameMs = 40;

// What the callback sees: the bytes, and the frames they begin. In file mode
// it runs on the library's reader thread.
struct Tally {
    explicit Tally(const FamilyProbe& target)
        : frames(target.newFrameCounter != nullptr ? target.newFrameCounter() : nullptr) {
        pending.reserve(kWriteBytes);
    }
    OutputFile* out = nullptr;  // the tool writes the stream (--plain, standard output, no packer file)
    uint32_t (*frameRecord)(uint32_t, uint8_t (&)[kMaxRecordPrefix]) = nullptr;  // each record's prefix
    bool framedHeader = false;  // the header record is written too
    std::atomic<bool> writeFailed{false};
    int writeError = 0;
    // Written by the callback, on the library's reader thread in file mode;
    // read by the progress on the tool's.
    std::atomic<uint64_t> bytesOut{0};
    std::atomic<uint64_t> mediaMs{0};  // the span of the frames counted so far
    std::unique_ptr<FrameCounter> frames;  // null: the target's frames are not counted

    void Count(const OutputData& r) {
        if (r.dataType != OUTPUT_HEADER || framedHeader || out == nullptr) {
            bytesOut.fetch_add(r.dataLength, std::memory_order_relaxed);
        }
        if (frames && r.pData != nullptr && r.dataType != OUTPUT_HEADER) {
            frames->Record(r);
            if (frames->CountsLive()) {
                mediaMs.store(static_cast<uint64_t>(frames->counts().seconds() * 1000.0), std::memory_order_relaxed);
            }
        }
    }
    bool countsLive() const { return !frames || frames->CountsLive(); }
    FrameCounts counts() const { return frames ? frames->counts() : FrameCounts{}; }
    // Records gather in `pending` and go out in large writes.
    void Write(const uint8_t* data, uint32_t length) {
        if (writeFailed.load(std::memory_order_relaxed)) return;
        if (pending.size() + length > kWriteBytes) Flush();
        if (length >= kWriteBytes) {
            Put(data, length);
        } else {
            pending.insert(pending.end(), data, data + length);
        }
    }
    void Flush() {
        if (!pending.empty()) Put(pending.data(), pending.size());
        pending.clear();
    }

private:
    static constexpr size_t kWriteBytes = TargetFile::kBufferSize;  // the library's file writes' size
    void Put(const uint8_t* data, size_t length) {
        int error = 0;
        if (writeFailed.load(std::memory_order_relaxed) || out->Write(data, length, &error)) return;
        writeError = error;
        writeFailed.store(true, std::memory_order_release);
    }
    std::vector<uint8_t> pending;
};

void OnOutput(OutputData* record, MUXORA_USER user) {
    Tally* t = reinterpret_cast<Tally*>(user);
    t->Count(*record);
    if (t->out == nullptr || record->pData == nullptr) return;
    if (record->dataType == OUTPUT_HEADER && !t->framedHeader) return;
    if (t->frameRecord != nullptr) {
        uint8_t prefix[kMaxRecordPrefix];
        t->Write(prefix, t->frameRecord(record->dataLength, prefix));
    }
    t->Write(record->pData, record->dataLength);
}

// The watch over SIGINT and SIGTERM for the length of a run.
struct StopSignalWatch {
    StopSignalWatch() { WatchStopSignals(); }
    ~StopSignalWatch() { UnwatchStopSignals(); }
};

// The source's frames counted by a second run of its parser beside the
// transform's: a type the output holds fewer of was not carried. Where the
// target refuses nothing, the second run only leads: it takes the pieces
// until its parser hands on a first frame, which tells what the parser
// leaves out before the first I frame.
struct Census {
    static void SawFrame(const void* user, uint64_t, uint32_t, uint32_t, const FrameInfo&) {
        static_cast<const Census*>(user)->sawFrame.store(true, std::memory_order_relaxed);
    }
    Census() : frames(&Census::SawFrame, this) {}
    CountingPacker frames;
    SourceRun source;
    bool on = false;
    bool lead = false;  // only up to the first frame
    mutable std::atomic<bool> sawFrame{false};
    FramesBeforeKey dropped;  // taken when the run stops
    bool fed() const { return on && !source.readsBeside() && !(lead && sawFrame.load(std::memory_order_relaxed)); }
};

struct Run {
    Run(const ConvertOptions& o, const StageTable& s) : options(o), stages(s) {}
    const ConvertOptions& options;
    const StageTable& stages;
    Detection detection;
    const FamilyProbe* target = nullptr;
    InputReader input, audio;
    OutputPlan output;
    std::unique_ptr<Tally> tally;
    Census census;
    bool audioLeftOut = false;  // said before the run
    bool badCommandLine = false;  // the failure of Prepare is the command line's
    MUXORA_HANDLE handle = nullptr;
    uint64_t bytesIn = 0;
    std::string incomplete;  // the input ended early: what arrived is kept
    bool shrank = false;     // the source file shrank while it was read
    std::string inputName() const { return options.input == "-" ? "standard input" : options.input; }
    // The tool's writes ended because their reader closed the pipe.
    bool ReaderWentAway() const {
        return tally != nullptr && tally->writeFailed.load(std::memory_order_acquire) &&
               tally->writeError == EPIPE;
    }
};

// What the progress shows: the input read (or, in file mode, the share
// the library tells), the output, the time the frames span.
ProgressSample SampleOf(const Run& run, uint64_t bytesIn, uint32_t percent) {
    ProgressSample s;
    s.bytesIn = bytesIn;
    s.totalBytes = run.input.facts().size > 0 ? static_cast<uint64_t>(run.input.facts().size) : 0;
    s.percent = percent > 100 ? 100 : percent;
    s.bytesOut = run.tally->bytesOut.load(std::memory_order_relaxed);
    s.mediaMs = run.tally->mediaMs.load(std::memory_order_relaxed);
    return s;
}

std::string Reason(int error) { return error != 0 ? SystemError(error) : ""; }

// The failure of a library call: `what` failed, or for a file that failed
// `fileWhat`, with the system's reason (the error number the call left, or
// a full file system) where there is one.
std::string LibraryFailure(const Run& run, const std::string& what, const std::string& fileWhat, uint32_t rc,
                           int error) {
    if (rc != MUXORA_E_FILE) return what + " failed: " + ResultText(rc);
    std::string reason = Reason(error);
    const std::vector<std::string> written = run.output.WrittenFiles();
    if (reason.empty() && !written.empty() && FileSystemFull(written[0])) reason = SystemError(ENOSPC);
    return fileWhat + (reason.empty() ? "" : ": " + reason) + " (" + ResultText(rc) + ")";
}

// The library reads the source itself; the caller waits for 100 percent.
uint32_t RunFileMode(Run& run, Progress& progress) {
    for (;;) {
        uint32_t percent = 0;
        uint32_t rc = ZTL_MUXORA_GetTransPercent(run.handle, &percent);
        // A file cut short: the reader tells the samples the file does not
        // hold and goes on with the rest (Stop tells them again).
        if (rc == MUXORA_E_FILE && !run.detection.cut.empty() && percent < 100) rc = MUXORA_OK;
        if (rc != MUXORA_OK) return rc;
        percent = percent > 100 ? 100 : percent;
        run.bytesIn = static_cast<uint64_t>(run.input.facts().size) * percent / 100;
        progress.Update(SampleOf(run, run.bytesIn, percent));
        if (percent >= 100 || StopSignal() != 0) return MUXORA_OK;
        if (run.tally->writeFailed.load(std::memory_order_acquire)) return MUXORA_E_FILE;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The video time packed so far, 40 ms a frame, as the packer's records tell
// the frames; where they tell none until the end (MP4), the share of the
// input fed so far of the audio's length. Zero before the first frame: a
// program stream takes audio only after an I frame.
uint64_t VideoMsSoFar(const Run& run, int64_t audioBytes) {
    if (run.tally->countsLive()) return run.tally->counts().video() * kAudioFrameMs;
    const int64_t inputSize = run.input.facts().size;
    if (inputSize <= 0 || audioBytes <= 0) return 0;
    uint64_t audioMs = static_cast<uint64_t>(audioBytes) / kAudioFrameBytes * kAudioFrameMs;
    return audioMs * run.input.bytesRead() / static_cast<uint64_t>(inputSize);
}

// A piece for the transform, and the same piece for the census.
uint32_t ToTransform(void* user, uint32_t dataType, const uint8_t* data, uint32_t length) {
    Run& run = *static_cast<Run*>(user);
    const uint32_t rc = ZTL_MUXORA_InputData(run.handle, dataType, data, length);
    if (run.census.fed()) SourceRun::Input(&run.census.source, dataType, data, length);
    return rc;
}

// Raw G.711 from --audio in 40 ms frames, while they do not run ahead of
// the video packed so far (`untilMs`; all of it when null).
uint32_t FeedAudio(Run& run, uint64_t* audioMs, const uint64_t* untilMs) {
    uint8_t frame[kAudioFrameBytes];
    uint32_t rc = MUXORA_OK;
    while (rc == MUXORA_OK && (untilMs == nullptr || (*untilMs > 0 && *audioMs <= *untilMs)) &&
           run.audio.Fill(frame, sizeof frame) == sizeof frame) {
        rc = ZTL_MUXORA_InputData(run.handle, INPUT_AUDIO_FRAME, frame, sizeof frame);
        *audioMs += kAudioFrameMs;
    }
    return rc;
}

// Feeds the input through InputData, in pieces or in its family's units,
// with the audio of --audio keeping pace.
uint32_t RunStreamMode(Run& run, Progress& progress) {
    const bool withAudio = !run.options.audio.empty();
    const int64_t size = run.input.facts().size;
    uint64_t audioMs = 0;
    StreamFeeder feeder(run.input, run.detection.source, ToTransform, &run);
    uint32_t rc = feeder.Run(withAudio ? kInterleavedPiece : kPieceBytes, [&]() {
        const uint64_t read = run.input.bytesRead();
        const uint32_t percent = size > 0 ? static_cast<uint32_t>(read * 100 / static_cast<uint64_t>(size)) : 0;
        progress.Update(SampleOf(run, read, percent));
        // A live stream goes on at once; a file's output waits for full writes.
        if (run.tally->out != nullptr && !run.input.IsRegular()) run.tally->Flush();
        if (run.tally->writeFailed.load(std::memory_order_acquire)) return MUXORA_E_FILE;
        if (!withAudio) return MUXORA_OK;
        const uint64_t videoMs = VideoMsSoFar(run, run.audio.facts().size);
        return FeedAudio(run, &audioMs, &videoMs);
    });
    run.bytesIn = run.input.bytesRead();
    if (rc == MUXORA_OK && withAudio && !run.tally->countsLive() && StopSignal() == 0) {
        rc = FeedAudio(run, &audioMs, nullptr);  // the rest, where the share could not be told
    }
    if (rc == MUXORA_OK && feeder.passedOver() > 0) {
        run.incomplete = run.inputName() + " holds " + std::to_string(feeder.passedOver()) +
                         " bytes that begin no whole unit (a damaged length): they were passed over";
    }
    if (rc == MUXORA_OK && feeder.cutOff() > 0) {
        run.incomplete = run.inputName() + " ends inside a unit: its last " +
                         std::to_string(feeder.cutOff()) + " bytes were left out";
    }
    return rc;
}

// "1 B frame, 3 audio frames": what the census found of each type beyond
// what the output holds (P and B together where the target's counts do not
// tell them apart), the frames of a stream the tool said it leaves out too.
std::string NotCarried(const Run& run, const FrameCounts& out) {
    // A source that shrank was read to different ends by the two parses.
    if (!run.census.on || StopSignal() != 0 || run.shrank) return "";
    const uint64_t* in = run.census.frames.counts;
    struct Type {
        const char* name;
        uint64_t source, output;
    };
    const Type types[] = {
        {"I", in[FRAME_I], out.i},
        {out.splitsPB ? "P" : "P/B", in[FRAME_P] + (out.splitsPB ? 0 : in[FRAME_B]), out.p + out.predicted},
        {"B", out.splitsPB ? in[FRAME_B] : 0, out.b},
        {"audio", in[FRAME_AUDIO], out.audio},
        {"private", in[FRAME_PRIVATE], out.privateFrames},
    };
    std::string text;
    for (const Type& t : types) {
        if (t.source <= t.output) continue;
        const uint64_t n = t.source - t.output;
        text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + t.name + (n == 1 ? " frame" : " frames");
    }
    return text;
}

void PrintSummary(const Run& run, const std::vector<std::string>& files, const FrameCounts& c,
                  uint64_t bytesOut, double seconds) {
    auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    std::string names;
    for (const std::string& f : files) names += (names.empty() ? "" : ", ") + f;
    std::fprintf(stderr, "muxora: %s (%s) -> %s: video %llu ", run.inputName().c_str(),
                 run.detection.format.c_str(), names.c_str(), n(c.video()));
    if (c.splitsPB) {
        std::fprintf(stderr, "(I %llu, P %llu, B %llu)", n(c.i), n(c.p), n(c.b));
    } else {
        std::fprintf(stderr, "(I %llu, P/B %llu)", n(c.i), n(c.predicted));
    }
    std::fprintf(stderr, ", audio %llu, private %llu", n(c.audio), n(c.privateFrames));
    if (c.haveTime) std::fprintf(stderr, ", %.2f s", c.seconds());
    std::fprintf(stderr, "; %llu bytes in, %llu bytes out; %.2f s\n", n(run.bytesIn), n(bytesOut), seconds);
    const std::string notCarried = run.census.lead ? "" : NotCarried(run, c);
    if (!notCarried.empty()) {
        std::fprintf(stderr, "muxora: not carried by the %s target: %s\n", run.target->name, notCarried.c_str());
    }
    const std::string beforeKey = FramesByType(run.census.dropped);
    if (!beforeKey.empty()) {
        std::fprintf(stderr, "muxora: left out before the first I frame of %s: %s\n", run.inputName().c_str(),
                     beforeKey.c_str());
    }
}

// The result code of a refused transform; for one refused as unsupported,
// whether this build has no packer for the target or the packer does not
// take the codecs.
std::string WhyNotSupported(const Run& run, uint32_t rc) {
    if (rc != MUXORA_E_SUPPORT) return ResultText(rc);
    const std::string name = run.target->name;
    const MediaInfoHeader& h = run.detection.header;
    std::string why = TargetAvailable(run.stages, *run.target)
                          ? "the " + name + " packer does not take these codecs (video " +
                                VideoCodecName(h.videoCodec) + ", audio " +
                                AudioCodecName(h.audioCodec) + ")"
                          : "this build has no " + name + " packer yet";
    return why + " (" + ResultName(rc) + ")";
}

std::string NoTargetMessage(const ConvertOptions& o, const StageTable& stages) {
    const std::string names = " (" + TargetNames(stages.probes) + ")";
    return o.to.empty() ? "cannot tell the target format from " + o.output + "; name it with --to" + names
                        : "unknown target format " + o.to + names;
}

// --audio: raw G.711 A-law, 8000 Hz mono, beside the bare video.
void TakeRawAudio(MediaInfoHeader* header) {
    header->audioCodec = AC_G711A;
    header->audioChannels = 1;
    header->audioBitsPerSample = 8;
    header->audioSampleRate = 8000;
    header->audioBitRate = 64000;
}

// The tool writes the output itself where the packer writes no file (each
// record after the prefix its family frames it with), for --plain, and to
// standard output, a FIFO or a device.
bool ToolCanWrite(const FamilyProbe& target) { return target.hasHeader || target.frameRecord != nullptr; }
bool ToolWritesOutput(const Run& run) {
    const ConvertOptions& o = run.options;
    if (!ToolCanWrite(*run.target)) return false;
    if ((o.plain && run.target->hasHeader) || run.target->frameRecord != nullptr || o.output == "-") return true;
    FileFacts facts;
    int error = 0;
    return StatPath(FollowLinks(o.output), &facts, &error) &&
           (facts.kind == FileKind::kStream || facts.kind == FileKind::kOther);
}

// The source, target, audio and output checked and opened; why not.
std::string Prepare(Run& run) {
    const ConvertOptions& o = run.options;
    std::string failure;
    if (!OpenAndDetect(run.stages.probes, o.input, o.from, &run.input, &run.detection, &failure)) return failure;
    run.target = FindTarget(run.stages.probes, o.to, o.output);
    if (run.target == nullptr) return NoTargetMessage(o, run.stages);
    std::vector<FileFacts> inputs = {run.input.facts()};
    if (!o.audio.empty()) {
        const uint32_t own = run.detection.header.audioCodec;
        if (own != AC_NONE) {
            run.badCommandLine = true;
            return run.inputName() + " has audio of its own (" + AudioCodecName(own) +
                   "); --audio goes with bare video only";
        }
        if (!run.audio.Open(o.audio, &failure)) return failure;
        inputs.push_back(run.audio.facts());
        TakeRawAudio(&run.detection.header);
    }
    run.audioLeftOut = TellAudioLeftOut(*run.target, run.detection.header.audioCodec, run.inputName());
    if (!run.detection.leftOut.empty()) {
        std::fprintf(stderr, "muxora: %s: %s\n", run.inputName().c_str(), run.detection.leftOut.c_str());
    }
    const FamilyProbe* source = run.detection.source;
    if (source != nullptr && source->cutShort != nullptr && run.detection.cut.empty() && run.input.IsRegular() &&
        run.input.IsNamedFile() && run.input.facts().size > 0) {
        run.detection.cut = source->cutShort(o.input.c_str(), static_cast<uint64_t>(run.input.facts().size));
    }
    const uint32_t video = run.detection.header.videoCodec;
    if (run.target->carriesVideo != nullptr && !run.target->carriesVideo(video)) {
        return "cannot convert " + run.inputName() + " (" + run.detection.format + ") to " + run.target->name +
               ": the " + run.target->name + " target carries no " + VideoCodecName(video);
    }
    run.tally.reset(new Tally(*run.target));
    const bool toolWrites = ToolWritesOutput(run);
    if (!run.output.Prepare(o.output, o.overwrite, !toolWrites, *run.target, inputs, &failure)) return failure;
    for (const std::string& stale : run.output.staleRemoved()) {
        if (!o.quiet)
            std::fprintf(stderr, "muxora: removed %s, left by a run that has ended\n",
                         stale.c_str());
    }
    if (toolWrites) run.tally->out = &run.output.file();
    return "";
}

// The transform made and its output wired to the tally; why not, otherwise.
std::string CreateTransform(Run& run) {
    const ConvertOptions& o = run.options;
    TransformParams params = {&run.detection.header, MUXORA_HEADER_SIZE, run.target->systemFormat, o.packSize};
    uint32_t rc = MakeTransform(run.stages, &run.handle, &params);
    if (rc != MUXORA_OK) {
        run.handle = nullptr;
        return "cannot convert " + run.inputName() + " (" + run.detection.format + ") to " + run.target->name +
               ": " + WhyNotSupported(run, rc);
    }
    Tally& t = *run.tally;
    t.frameRecord = run.target->frameRecord;
    t.framedHeader = t.out != nullptr && !(o.plain && run.target->hasHeader);
    rc = ZTL_MUXORA_RegisterOutputDataCallBack(run.handle, &OnOutput, reinterpret_cast<MUXORA_USER>(&t));
    return rc == MUXORA_OK ? "" : "cannot take the output: " + ResultText(rc);
}

// The frame types (bit 1 << FRAME_x) the source may hand on: video where it
// has a video codec, audio of its own the target is to carry, private data
// where its family has any.
uint32_t SourceFrameTypes(const Run& run) {
    const MediaInfoHeader& h = run.detection.header;
    const FamilyProbe* source = run.detection.source;
    uint32_t types = source != nullptr && source->handsOnPrivate ? 1u << FRAME_PRIVATE : 0;
    if (h.videoCodec != VC_NONE) types |= 1u << FRAME_I | 1u << FRAME_P | 1u << FRAME_B;
    if (h.audioCodec != AC_NONE && run.options.audio.empty() && !run.audioLeftOut) types |= 1u << FRAME_AUDIO;
    return types;
}

// Where the target's packer refuses frames of some type the source may hold
// and the target's frames are counted, the source's are counted too (a
// second parse, so only there): its parser reads the file on a reader thread
// of its own, or takes the pieces the transform takes.
void StartCensus(Run& run) {
    Census& c = run.census;
    // A stream left out is counted whole.
    const bool full = run.target->newFrameCounter != nullptr &&
                      ((run.target->refusedFrameTypes & SourceFrameTypes(run)) != 0 || run.audioLeftOut);
    c.lead = !full;
    c.on = (full || c.lead) && c.source.Make(run.stages, run.detection) &&
           c.source.Start(run.detection, run.options.input, run.target->systemFormat, &c.frames) == MUXORA_OK;
    // A regular file fed in pieces is read again beside the feed, so that
    // the second parse takes another core rather than the feed's time.
    if (c.on && !c.lead && !run.detection.fileMode && run.input.IsNamedFile() && run.input.facts().size > 0) {
        c.source.ReadBeside(run.detection, run.options.input, static_cast<uint64_t>(run.input.facts().size));
    }
    if (!c.on) c.source.Stop();
}

// The library read the file (file mode): what to say when it shrank under
// the reader, else empty.
std::string LibraryReadShrank(const Run& run) {
    if (!run.detection.fileMode) return "";
    FileFacts now;
    int error = 0;
    if (!StatPath(run.options.input, &now, &error) || now.size < 0 || now.size >= run.input.facts().size) return "";
    return run.options.input + " shrank while it was read: " + std::to_string(now.size) + " of " +
           std::to_string(run.input.facts().size) + " bytes are left";
}

// A file-mode run ends with MUXORA_E_FILE where its source shrank or is
// cut short (a sample table that points past its end), as it does where a
// write failed: the source's, unless a write of the tool's own failed or
// the output's file system is full. The output then holds every frame read
// before the cut.
uint32_t ExcuseCutSource(Run& run, uint32_t rc) {
    if (rc != MUXORA_E_FILE || run.tally->writeFailed.load(std::memory_order_acquire)) return rc;
    const std::vector<std::string> written = run.output.WrittenFiles();
    if (!written.empty() && FileSystemFull(written[0])) return rc;
    const std::string shrank = LibraryReadShrank(run);
    if (shrank.empty() && (!run.detection.fileMode || run.detection.cut.empty())) return rc;
    run.incomplete = shrank.empty() ? run.inputName() + " " + run.detection.cut : shrank;
    run.shrank = !shrank.empty();
    return MUXORA_OK;
}

// Starts the transform, feeds it and stops it; why it failed, or empty. A
// stop signal ends the feed as the end of the input would.
std::string StartFeedAndStop(Run& run, Progress& progress) {
    const ConvertOptions& o = run.options;
    const std::string& target = run.output.libraryPath();
    errno = 0;
    uint32_t rc = ZTL_MUXORA_Start(run.handle, run.detection.fileMode ? o.input.c_str() : nullptr,
                                   target.empty() ? nullptr : target.c_str());
    if (rc != MUXORA_OK) {
        const int error = errno;
        return LibraryFailure(run, "starting to convert " + run.inputName(),
                              "cannot open " + run.inputName() + " or create " + run.output.name(), rc, error);
    }
    StartCensus(run);
    errno = 0;
    if (run.detection.fileMode) {
        rc = RunFileMode(run, progress);
    } else {
        rc = RunStreamMode(run, progress);
    }
    int error = errno;
    rc = ExcuseCutSource(run, rc);
    if (run.census.on && (run.detection.fileMode || run.census.source.readsBeside()) && rc == MUXORA_OK) {
        // A second run that only leads ends at its first frame.
        const Census& c = run.census;
        run.census.source.WaitRead([&c] { return StopSignal() != 0 || (c.lead && c.sawFrame.load()); });
    }
    std::string failure;
    const std::string cannotWrite = "cannot write " + run.output.name();
    if (rc != MUXORA_OK) failure = LibraryFailure(run, "converting " + run.inputName(), cannotWrite, rc, error);
    // Stop hands on what the stages hold and finishes the file (an MP4's moov).
    errno = 0;
    uint32_t stopped = ZTL_MUXORA_Stop(run.handle);
    error = errno;
    stopped = ExcuseCutSource(run, stopped);
    if (failure.empty() && stopped != MUXORA_OK) {
        failure = LibraryFailure(run, "finishing " + run.output.name(), cannotWrite, stopped, error);
    }
    run.census.source.Stop();
    run.census.dropped = run.census.source.DroppedBeforeKey();
    if (failure.empty() && !run.input.failure().empty()) failure = run.input.failure();
    return failure;
}

// A stream target the packer wrote holds every byte it handed out: a
// shorter file lost some to a write whose failure did not come back.
std::string CheckWrittenSize(const Run& run) {
    const std::vector<std::string> written = run.output.WrittenFiles();
    if (run.tally->out != nullptr || !run.tally->countsLive() || written.size() != 1) return "";
    FileFacts facts;
    int error = 0;
    if (!StatPath(written[0], &facts, &error) || facts.size < 0 ||
        static_cast<uint64_t>(facts.size) >= run.tally->bytesOut) {
        return "";
    }
    const std::string reason = FileSystemFull(written[0]) ? SystemError(ENOSPC) + "; " : "";
    return "cannot write " + run.output.name() + ": " + reason + "it holds " + std::to_string(facts.size) +
           " of the " + std::to_string(run.tally->bytesOut.load()) + " bytes converted";
}

// Releases the transform and closes what the tool wrote; the first failure.
std::string Finish(Run& run, std::string failure) {
    const uint32_t rc = ZTL_MUXORA_Release(run.handle);
    run.handle = nullptr;
    if (failure.empty() && rc != MUXORA_OK) failure = "releasing the transform failed: " + ResultText(rc);
    Tally& t = *run.tally;
    if (t.out != nullptr) t.Flush();
    if (failure.empty() && t.writeFailed.load(std::memory_order_acquire)) {
        failure = "cannot write " + run.output.name() + ": " + SystemError(t.writeError);
    }
    std::string closing;
    if (!run.output.CloseFile(&closing) && failure.empty()) failure = closing;
    if (failure.empty()) failure = CheckWrittenSize(run);
    if (run.incomplete.empty()) {
        const std::string shrank = run.detection.fileMode ? (failure.empty() ? LibraryReadShrank(run) : "")
                                                          : run.input.ShrinkMessage();
        run.shrank = !shrank.empty();
        run.incomplete = !shrank.empty()              ? shrank
                         : run.detection.cut.empty() ? ""
                                                     : run.inputName() + " " + run.detection.cut;
    }
    return failure;
}

// The frames of the output: as the records told them, or, for a target
// whose records tell none until the end (an MP4 lists them in the moov it
// writes last), from the files written.
std::string CountOutput(Run& run, FrameCounts* counts, uint64_t* bytesOut) {
    *bytesOut = run.tally->bytesOut.load();
    *counts = run.tally->counts();
    if (!run.tally->countsLive()) {
        *counts = FrameCounts{};
        *bytesOut = 0;
        bool first = true;
        for (const std::string& file : run.output.WrittenFiles()) {
            FileFacts facts;
            int error = 0;
            if (StatPath(file, &facts, &error) && facts.size > 0) *bytesOut += static_cast<uint64_t>(facts.size);
            std::unique_ptr<FrameCounter> counter(run.target->newFrameCounter());
            std::string unread;
            if (!counter->ReadBack(file.c_str(), &unread)) {
                if (run.tally->bytesOut == 0 || StopSignal() != 0) continue;  // nothing was packed
                return "cannot read back " + run.output.name() + ": " + unread;
            }
            if (first) *counts = counter->counts();
            if (!first) counts->Add(counter->counts());
            first = false;
        }
    }
    if (counts->video() + counts->audio + counts->privateFrames == 0 && StopSignal() == 0) {
        const std::string note = !run.detection.cut.empty() ? "it " + run.detection.cut : run.detection.note;
        return run.inputName() + ": no frame found" + (note.empty() ? "" : " (" + note + ")");
    }
    return "";
}


// Where --progress writes its blocks: a file of the user's, or standard
// output ("-").
class ProgressReport {
public:
    ~ProgressReport() {
        if (file_ != nullptr && file_ != stdout) std::fclose(file_);
    }
    bool Open(const std::string& path, std::string* failure) {
        if (path.empty()) return true;
        file_ = path == "-" ? stdout : std::fopen(path.c_str(), "w");
        if (file_ == nullptr) *failure = "cannot write " + path + ": " + SystemError(errno);
        return file_ != nullptr;
    }
    std::FILE* file() const { return file_; }

private:
    std::FILE* file_ = nullptr;
};

}  // namespace

int RunConvert(const ConvertOptions& o, const StageTable& stages) {
    StopSignalWatch watch;
    Run run(o, stages);
    std::string failure = Prepare(run);
    if (!failure.empty()) {
        Fail(failure);
        if (run.badCommandLine) return kExitUsage;
        return StopSignal() != 0 ? 128 + StopSignal() : kExitFailure;
    }
    if (o.verbose) {
        std::fprintf(stderr, "muxora: %s: %s, video %s, audio %s%s\n", run.inputName().c_str(),
                     run.detection.format.c_str(), VideoCodecName(run.detection.header.videoCodec),
                     AudioCodecName(run.detection.header.audioCodec),
                     run.detection.fileMode ? "; read by the library" : "");
        const std::vector<std::string> temporary = run.output.WrittenFiles();
        if (!temporary.empty()) {
            std::fprintf(stderr, "muxora: writing %s, renamed to %s when done\n", temporary[0].c_str(),
                         run.output.name().c_str());
        }
    }
    failure = CreateTransform(run);
    if (!failure.empty()) {
        if (run.handle != nullptr) ZTL_MUXORA_Release(run.handle);
        return Fail(failure);
    }
    const auto started = std::chrono::steady_clock::now();
    ProgressReport report;
    if (!report.Open(o.progress, &failure)) {
        ZTL_MUXORA_Release(run.handle);
        return Fail(failure);
    }
    Progress progress(!o.quiet, report.file());
    failure = StartFeedAndStop(run, progress);
    progress.Done(SampleOf(run, run.bytesIn, failure.empty() ? 100 : 0));
    failure = Finish(run, failure);
    if (run.ReaderWentAway()) {
        run.output.Discard();
        return kExitBrokenPipe;
    }
    FrameCounts counts;
    uint64_t bytesOut = 0;
    if (failure.empty()) failure = CountOutput(run, &counts, &bytesOut);
    const bool nothing = counts.video() + counts.audio + counts.privateFrames == 0;
    if (failure.empty() && StopSignal() != 0 && nothing) {
        run.output.Discard();
        std::fprintf(stderr, "muxora: stopped by %s before the first frame; nothing was written\n",
                     StopSignalName().c_str());
        return 128 + StopSignal();
    }
    std::vector<std::string> placed;
    if (failure.empty()) run.output.Commit(&placed, &failure);
    if (!failure.empty()) {
        run.output.Discard();
        return Fail(failure);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    PrintSummary(run, placed, counts, bytesOut, seconds);
    if (const int signal = StopSignal()) {
        std::fprintf(stderr, "muxora: stopped by %s; %s holds what was converted until then\n",
                     StopSignalName().c_str(), run.output.name().c_str());
        return 128 + signal;
    }
    if (!run.incomplete.empty()) {
        std::fprintf(stderr, "muxora: %s; %s holds every frame that arrived\n", run.incomplete.c_str(),
                     run.output.name().c_str());
        return kExitFailure;
    }
    return 0;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "muxora: %s\n", message.c_str());
    return 1;
}

}  // namespace muxora::tool
