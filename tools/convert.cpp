// muxora convert: one transform through the public C API, fed from a file
// in pieces (stream mode) or reading the file itself (file mode).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "ZTLMuxora.h"
#include "commands.h"
#include "core/family_probe.h"
#include "core/stage.h"
#include "detect.h"
#include "targets.h"
#include "tool_common.h"
#include "tool_platform.h"

namespace muxora::tool {

namespace {

constexpr size_t kStreamPiece = 1 << 20;
constexpr size_t kInterleavedPiece = 16 << 10;  // small, so audio keeps up
constexpr uint32_t kAudioFrameBytes = 320;      // 40 ms of 8 kHz G.711
constexpr uint32_t kAudioFrameMs = 40;

// What the callback sees: the bytes, and the frames they begin.
struct Tally {
    explicit Tally(const FamilyProbe& target)
        : frames(target.newFrameCounter != nullptr ? target.newFrameCounter() : nullptr) {}
    FILE* plainOut = nullptr;  // the stream is written from here (--plain, or no packer file)
    uint32_t (*frameRecord)(uint32_t, uint8_t (&)[kMaxRecordPrefix]) = nullptr;  // each record's prefix
    bool framedHeader = false;  // a framed target without --plain: the header record too
    bool writeFailed = false;
    uint64_t bytesOut = 0;
    std::unique_ptr<FrameCounter> frames;  // null: the target's frames are not counted

    void Count(const OutputData& r) {
        if (r.dataType != OUTPUT_HEADER || plainOut == nullptr) bytesOut += r.dataLength;
        if (frames && r.pData != nullptr && r.dataType != OUTPUT_HEADER) frames->Record(r);
    }
    bool countsLive() const { return !frames || frames->CountsLive(); }
    FrameCounts counts() const { return frames ? frames->counts() : FrameCounts{}; }
    void Write(const uint8_t* data, uint32_t length) {
        if (std::fwrite(data, 1, length, plainOut) != length) writeFailed = true;
    }
};

void OnOutput(OutputData* record, MUXORA_USER user) {
    Tally* t = reinterpret_cast<Tally*>(user);
    t->Count(*record);
    if (t->plainOut == nullptr) return;
    if (record->dataType == OUTPUT_HEADER && !t->framedHeader) return;
    if (t->frameRecord != nullptr) {
        uint8_t prefix[kMaxRecordPrefix];
        t->Write(prefix, t->frameRecord(record->dataLength, prefix));
    }
    t->Write(record->pData, record->dataLength);
}

class Progress {
public:
    explicit Progress(bool quiet) : on_(!quiet && IsTerminal(stderr)) {}
    void Show(uint32_t percent) {
        if (!on_ || percent == shown_) return;
        shown_ = percent;
        char bar[41];
        uint32_t filled = percent * 40 / 100;
        for (uint32_t i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '.';
        bar[40] = '\0';
        std::fprintf(stderr, "\r[%s] %3u%%", bar, percent);
    }
    void Done() {
        if (on_ && shown_ != kNone) std::fprintf(stderr, "\n");
    }

private:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    bool on_;
    uint32_t shown_ = kNone;
};

struct Run {
    Run(const ConvertOptions& o, const StageTable& s, const Detection& d, const FamilyProbe& t)
        : options(o), stages(s), detection(d), target(t), tally(t),
          inputSize(FileLength(o.input)) {}
    const ConvertOptions& options;
    const StageTable& stages;
    const Detection& detection;
    const FamilyProbe& target;
    MUXORA_HANDLE handle = nullptr;
    Tally tally;
    int64_t inputSize;
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
};

// The library reads the source itself; the caller waits for 100 percent.
uint32_t RunFileMode(Run& run, Progress& progress) {
    for (;;) {
        uint32_t percent = 0;
        uint32_t rc = ZTL_MUXORA_GetTransPercent(run.handle, &percent);
        if (rc != MUXORA_OK) return rc;
        progress.Show(percent > 100 ? 100 : percent);
        if (percent >= 100) return MUXORA_OK;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The input in pieces: straight from a read-only mapping of the file (no
// copy through a read buffer), or read piece by piece where it cannot be
// mapped.
class PieceReader {
public:
    PieceReader(const std::string& path, uint64_t offset, size_t piece)
        : piece_(piece), view_(path), map_(view_.data()), size_(view_.size()) {
        if (map_ == nullptr) {
            file_ = std::fopen(path.c_str(), "rb");
            buffer_.resize(piece);
        }
        at_ = offset;
        if (file_ != nullptr) std::fseek(file_, static_cast<long>(offset), SEEK_SET);
    }
    ~PieceReader() {
        if (file_ != nullptr) std::fclose(file_);
    }
    bool ok() const { return map_ != nullptr || file_ != nullptr; }
    // The next piece; false at the end.
    bool Next(const uint8_t** data, size_t* length) {
        if (map_ != nullptr) {
            if (at_ >= size_) return false;
            *data = map_ + at_;
            *length = std::min(piece_, static_cast<size_t>(size_ - at_));
            at_ += *length;
            return true;
        }
        if (file_ == nullptr) return false;
        *length = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        *data = buffer_.data();
        return *length > 0;
    }

private:
    size_t piece_;
    FileView view_;
    const uint8_t* map_;
    size_t size_;
    uint64_t at_ = 0;
    FILE* file_ = nullptr;
    std::vector<uint8_t> buffer_;
};

// The video time packed so far, 40 ms a frame, as the packer's records tell
// the frames; where they tell none until the end (MP4), the share of the
// input fed so far of the audio's length. Zero before the first frame: a
// program stream takes audio only after an I frame.
uint64_t VideoMsSoFar(const Run& run, int64_t inputSize, size_t audioBytes) {
    if (run.tally.countsLive()) return run.tally.counts().video() * kAudioFrameMs;
    if (inputSize <= 0) return 0;
    uint64_t audioMs = audioBytes / kAudioFrameBytes * kAudioFrameMs;
    return audioMs * run.bytesIn / static_cast<uint64_t>(inputSize);
}

// Feeds the file in pieces; raw G.711 from --audio goes in 40 ms frames
// that keep up with the video frames packed so far.
uint32_t RunStreamMode(Run& run, Progress& progress, int64_t inputSize) {
    std::vector<uint8_t> audio;
    int64_t audioSize = run.options.audio.empty() ? 0 : FileLength(run.options.audio);
    if (!run.options.audio.empty() &&
        (audioSize < 0 || !ReadHead(run.options.audio, static_cast<size_t>(audioSize), &audio))) {
        std::fprintf(stderr, "muxora: cannot read %s\n", run.options.audio.c_str());
        return MUXORA_E_FILE;
    }
    PieceReader in(run.options.input, run.detection.streamOffset,
                   audio.empty() ? kStreamPiece : kInterleavedPiece);
    if (!in.ok()) return MUXORA_E_FILE;
    size_t audioAt = 0;
    uint64_t audioMs = 0;
    uint32_t rc = MUXORA_OK;
    const uint8_t* piece = nullptr;
    size_t n = 0;
    while (rc == MUXORA_OK && in.Next(&piece, &n)) {
        run.bytesIn += n;
        rc = ZTL_MUXORA_InputData(run.handle, INPUT_STREAM, piece, static_cast<uint32_t>(n));
        uint64_t videoMs = VideoMsSoFar(run, inputSize, audio.size());
        while (rc == MUXORA_OK && videoMs > 0 && audioMs <= videoMs &&
               audioAt + kAudioFrameBytes <= audio.size()) {
            rc = ZTL_MUXORA_InputData(run.handle, INPUT_AUDIO_FRAME, audio.data() + audioAt,
                                      kAudioFrameBytes);
            audioAt += kAudioFrameBytes;
            audioMs += kAudioFrameMs;
        }
        if (inputSize > 0) progress.Show(static_cast<uint32_t>(run.bytesIn * 100 / inputSize));
    }
    return rc;
}

void PrintSummary(const Run& run, const FrameCounts& c, double seconds) {
    auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    std::fprintf(stderr, "muxora: %s (%s) -> %s: video %llu ", run.options.input.c_str(),
                 run.detection.format.c_str(), run.options.output.c_str(), n(c.video()));
    if (c.splitsPB) {
        std::fprintf(stderr, "(I %llu, P %llu, B %llu)", n(c.i), n(c.p), n(c.b));
    } else {
        std::fprintf(stderr, "(I %llu, P/B %llu)", n(c.i), n(c.predicted));
    }
    std::fprintf(stderr, ", audio %llu, private %llu", n(c.audio), n(c.privateFrames));
    if (c.haveTime) std::fprintf(stderr, ", %.2f s", c.seconds());
    std::fprintf(stderr, "; %llu bytes in, %llu bytes out; %.2f s\n", n(run.bytesIn), n(run.bytesOut),
                 seconds);
}

// The result code of a refused transform; for one refused as unsupported,
// whether this build has no packer for the target or the packer does not
// take the codecs.
std::string WhyNotSupported(const Run& run, uint32_t rc) {
    if (rc != MUXORA_E_SUPPORT) return ResultName(rc);
    const std::string name = run.target.name;
    const MediaInfoHeader& h = run.detection.header;
    std::string why = TargetAvailable(run.stages, run.target)
                          ? "the " + name + " packer does not take these codecs (video " +
                                VideoCodecName(h.videoCodec) + ", audio " +
                                AudioCodecName(h.audioCodec) + ")"
                          : "this build has no " + name + " packer yet";
    return why + " (" + ResultName(rc) + ")";
}

// The input detected, or why not.
std::string DetectInput(const ConvertOptions& o, const StageTable& stages, Detection* detection) {
    std::vector<uint8_t> head;
    if (!ReadHead(o.input, kSniffBytes, &head)) return "cannot read " + o.input;
    std::string why;
    if (!Detect(stages.probes, head, o.from, detection, &why, o.input)) return o.input + ": " + why;
    return "";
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
// record after the prefix its family frames it with) and for --plain.
bool ToolWritesOutput(const Run& run) {
    return (run.options.plain && run.target.hasHeader) || run.target.frameRecord != nullptr;
}

// The transform made and its output wired to the tally; why not, otherwise.
std::string CreateTransform(Run& run, Detection& detection) {
    const ConvertOptions& o = run.options;
    TransformParams params = {&detection.header, MUXORA_HEADER_SIZE, run.target.systemFormat,
                              o.packSize};
    uint32_t rc = ZTL_MUXORA_Create(&run.handle, &params);
    if (rc != MUXORA_OK) {
        return "cannot convert " + o.input + " (" + detection.format + ") to " + run.target.name +
               ": " + WhyNotSupported(run, rc);
    }
    run.tally.frameRecord = run.target.frameRecord;
    run.tally.framedHeader = run.target.frameRecord != nullptr && !o.plain;
    if (ToolWritesOutput(run)) {
        run.tally.plainOut = std::fopen(o.output.c_str(), "wb");
        if (run.tally.plainOut == nullptr) {
            ZTL_MUXORA_Release(run.handle);
            return "cannot create " + o.output + ": " + ResultName(MUXORA_E_FILE);
        }
    }
    ZTL_MUXORA_RegisterOutputDataCallBack(run.handle, &OnOutput, reinterpret_cast<MUXORA_USER>(&run.tally));
    return "";
}

uint32_t ToTransform(void* user, const uint8_t* unit, uint32_t length) {
    return ZTL_MUXORA_InputData(static_cast<MUXORA_HANDLE>(user), INPUT_STREAM, unit, length);
}

// Hands the source to the started transform: the library reads it itself
// (file mode), or the source's family cuts it into units, or it goes in
// pieces cut anywhere.
uint32_t Feed(Run& run, Progress& progress) {
    const Detection& d = run.detection;
    if (d.fileMode) {
        uint32_t rc = RunFileMode(run, progress);
        if (run.inputSize > 0) run.bytesIn = static_cast<uint64_t>(run.inputSize);
        return rc;
    }
    if (d.source != nullptr && d.source->forEachUnit != nullptr) {
        return d.source->forEachUnit(run.options.input.c_str(), d.streamOffset, &run.bytesIn,
                                     ToTransform, run.handle);
    }
    return RunStreamMode(run, progress, run.inputSize);
}

// Starts the transform, feeds it and stops it; why it failed, or empty.
std::string StartAndFeed(Run& run, Progress& progress) {
    const ConvertOptions& o = run.options;
    const char* source = run.detection.fileMode ? o.input.c_str() : nullptr;
    uint32_t rc = ZTL_MUXORA_Start(run.handle, source, run.tally.plainOut != nullptr ? nullptr : o.output.c_str());
    if (rc == MUXORA_E_FILE) return "cannot create " + o.output + ": " + ResultName(rc);
    if (rc != MUXORA_OK) return "cannot start converting " + o.input + ": " + ResultName(rc);
    rc = Feed(run, progress);
    ZTL_MUXORA_Stop(run.handle);
    if (rc == MUXORA_E_FILE) return "cannot write " + o.output + ": " + ResultName(rc);
    if (rc != MUXORA_OK) return "converting " + o.input + " failed: " + ResultName(rc);
    return "";
}

// Releases the transform and closes what the tool wrote; the first failure.
std::string Finish(Run& run, std::string failure) {
    ZTL_MUXORA_Release(run.handle);
    Tally& t = run.tally;
    if (t.plainOut != nullptr && std::fclose(t.plainOut) != 0) t.writeFailed = true;
    if (failure.empty() && t.writeFailed) {
        failure = "cannot write " + run.options.output + ": " + ResultName(MUXORA_E_FILE);
    }
    return failure;
}

// The frames of the output: as the records told them, or, for a target
// whose records tell none until the end (an MP4 lists them in the moov it
// writes last), from the file written.
std::string CountOutput(Run& run, FrameCounts* counts) {
    run.bytesOut = run.tally.bytesOut;
    if (!run.tally.countsLive()) {
        int64_t written = FileLength(run.options.output);
        if (written >= 0) run.bytesOut = static_cast<uint64_t>(written);
        std::string unread;
        if (written > 0 && !run.tally.frames->ReadBack(run.options.output.c_str(), &unread)) {
            return "cannot read back " + run.options.output + ": " + unread;
        }
    }
    *counts = run.tally.counts();
    if (counts->video() + counts->audio + counts->privateFrames == 0) {
        const std::string& note = run.detection.note;
        return run.options.input + ": no frame found" + (note.empty() ? "" : " (" + note + ")");
    }
    return "";
}

}  // namespace

int RunConvert(const ConvertOptions& o, const StageTable& stages) {
    Detection detection;
    std::string failure = DetectInput(o, stages, &detection);
    if (!failure.empty()) return Fail(failure);
    const FamilyProbe* target = FindTarget(stages.probes, o.to, o.output);
    if (target == nullptr) return Fail(NoTargetMessage(o, stages));
    if (!o.audio.empty()) TakeRawAudio(&detection.header);
    const uint32_t audioCodec = detection.header.audioCodec;
    if (audioCodec != AC_NONE && target->carriesAudio != nullptr && !target->carriesAudio(audioCodec)) {
        std::fprintf(stderr, "muxora: the %s audio of %s is left out: %s cannot carry it\n",
                     AudioCodecName(audioCodec), o.input.c_str(), target->name);
    }

    Run run(o, stages, detection, *target);
    failure = CreateTransform(run, detection);
    if (!failure.empty()) return Fail(failure);
    auto started = std::chrono::steady_clock::now();
    Progress progress(o.quiet);
    failure = StartAndFeed(run, progress);
    progress.Done();
    failure = Finish(run, failure);
    FrameCounts counts;
    if (failure.empty()) failure = CountOutput(run, &counts);
    if (!failure.empty()) return Fail(failure);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    PrintSummary(run, counts, seconds);
    return 0;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "muxora: %s\n", message.c_str());
    return 1;
}

}  // namespace muxora::tool
