// muxora convert: one transform through the public C API, fed from a file
// in pieces (stream mode) or reading the file itself (file mode).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "ZTLMuxora.h"
#include "commands.h"
#include "core/stage.h"
#include "detect.h"
#include "frame_count.h"
#include "rtp_framing.h"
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
    explicit Tally(uint32_t systemFormat)
        : countsLive(systemFormat != SF_MP4), frames(systemFormat) {}
    FILE* plainOut = nullptr;  // --plain: the stream is written from here
    bool framed = false;        // RTP: each record after its 16-bit length
    bool framedHeader = false;  // RTP without --plain: the header record too
    bool writeFailed = false;
    uint64_t bytesOut = 0;
    bool countsLive;  // the records tell the frames as they leave
    FrameCounter frames;

    void Count(const OutputData& r) {
        if (r.dataType != OUTPUT_HEADER || plainOut == nullptr) bytesOut += r.dataLength;
        frames.Record(r);
    }
};

void OnOutput(OutputData* record, MUXORA_USER user) {
    Tally* t = reinterpret_cast<Tally*>(user);
    t->Count(*record);
    if (t->plainOut == nullptr) return;
    if (record->dataType == OUTPUT_HEADER && !t->framedHeader) return;
    if (t->framed && !WriteRtpFrameLength(t->plainOut, record->dataLength)) t->writeFailed = true;
    if (std::fwrite(record->pData, 1, record->dataLength, t->plainOut) != record->dataLength) {
        t->writeFailed = true;
    }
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
    Run(const ConvertOptions& o, const Detection& d, uint32_t target)
        : options(o), detection(d), tally(target) {}
    const ConvertOptions& options;
    const Detection& detection;
    MUXORA_HANDLE handle = nullptr;
    Tally tally;
    uint64_t bytesIn = 0;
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
    if (run.tally.countsLive) return run.tally.frames.counts().video() * kAudioFrameMs;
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

void PrintSummary(const Run& run, const FrameCounts& c, uint64_t bytesOut, double seconds) {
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
    std::fprintf(stderr, "; %llu bytes in, %llu bytes out; %.2f s\n", n(run.bytesIn), n(bytesOut),
                 seconds);
}

// The result code of a refused transform; for one refused as unsupported,
// whether this build has no packer for the target or the packer does not
// take the codecs.
std::string WhyNotSupported(uint32_t rc, const Target& target, const MediaInfoHeader& h) {
    if (rc != MUXORA_E_SUPPORT) return ResultName(rc);
    bool exists = TargetAvailable(target);
    std::string why = exists ? std::string("the ") + target.name +
                                   " packer does not take these codecs (video " +
                                   VideoCodecName(h.videoCodec) + ", audio " +
                                   AudioCodecName(h.audioCodec) + ")"
                             : std::string("this build has no ") + target.name + " packer yet";
    return why + " (" + ResultName(rc) + ")";
}

}  // namespace

int RunConvert(const ConvertOptions& o) {
    std::vector<uint8_t> head;
    if (!ReadHead(o.input, kSniffBytes, &head)) return Fail("cannot read " + o.input);
    int64_t inputSize = FileLength(o.input);
    Detection detection;
    std::string why;
    if (!Detect(head, o.from, &detection, &why, o.input)) return Fail(o.input + ": " + why);
    const Target* target = FindTarget(o.to, o.output);
    if (target == nullptr) {
        return Fail(o.to.empty() ? "cannot tell the target format from " + o.output +
                                       "; name it with --to (" + TargetNames() + ")"
                                 : "unknown target format " + o.to + " (" + TargetNames() + ")");
    }
    if (!o.audio.empty()) {
        detection.header.audioCodec = AC_G711A;
        detection.header.audioChannels = 1;
        detection.header.audioBitsPerSample = 8;
        detection.header.audioSampleRate = 8000;
        detection.header.audioBitRate = 64000;
    }

    Run run(o, detection, target->systemFormat);
    TransformParams params = {&detection.header, MUXORA_HEADER_SIZE, target->systemFormat,
                              o.packSize};
    uint32_t rc = ZTL_MUXORA_Create(&run.handle, &params);
    if (rc != MUXORA_OK) {
        return Fail("cannot convert " + o.input + " (" + detection.format + ") to " + target->name +
                    ": " + WhyNotSupported(rc, *target, detection.header));
    }
    // The RTP packer writes no file: the tool frames its packets itself.
    bool framed = target->systemFormat == SF_RTP;
    bool plain = (o.plain && target->hasHeader) || framed;
    run.tally.framed = framed;
    run.tally.framedHeader = framed && !o.plain;
    if (plain) {
        run.tally.plainOut = std::fopen(o.output.c_str(), "wb");
        if (run.tally.plainOut == nullptr) {
            ZTL_MUXORA_Release(run.handle);
            return Fail("cannot create " + o.output + ": " + ResultName(MUXORA_E_FILE));
        }
    }
    ZTL_MUXORA_RegisterOutputDataCallBack(run.handle, &OnOutput, reinterpret_cast<MUXORA_USER>(&run.tally));

    auto started = std::chrono::steady_clock::now();
    Progress progress(o.quiet);
    const char* source = detection.fileMode ? o.input.c_str() : nullptr;
    rc = ZTL_MUXORA_Start(run.handle, source, plain ? nullptr : o.output.c_str());
    std::string failure;
    if (rc == MUXORA_E_FILE) {
        failure = "cannot create " + o.output + ": " + ResultName(rc);
    } else if (rc != MUXORA_OK) {
        failure = "cannot start converting " + o.input + ": " + ResultName(rc);
    } else {
        if (detection.fileMode) {
            rc = RunFileMode(run, progress);
            if (inputSize > 0) run.bytesIn = static_cast<uint64_t>(inputSize);
        } else if (detection.format == "rtp") {
            rc = FeedFramedRtp(run.handle, o.input, detection.streamOffset, &run.bytesIn);
        } else {
            rc = RunStreamMode(run, progress, inputSize);
        }
        if (rc == MUXORA_E_FILE) {
            failure = "cannot write " + o.output + ": " + ResultName(rc);
        } else if (rc != MUXORA_OK) {
            failure = "converting " + o.input + " failed: " + ResultName(rc);
        }
        ZTL_MUXORA_Stop(run.handle);
    }
    progress.Done();
    ZTL_MUXORA_Release(run.handle);
    if (run.tally.plainOut != nullptr && std::fclose(run.tally.plainOut) != 0) run.tally.writeFailed = true;
    if (failure.empty() && run.tally.writeFailed) {
        failure = "cannot write " + o.output + ": " + ResultName(MUXORA_E_FILE);
    }
    if (!failure.empty()) return Fail(failure);
    // An MP4 file lists its frames in the moov written at the end.
    FrameCounts counts = run.tally.frames.counts();
    uint64_t bytesOut = run.tally.bytesOut;
    std::string unread;
    if (target->systemFormat == SF_MP4) {
        int64_t written = FileLength(o.output);
        if (written >= 0) bytesOut = static_cast<uint64_t>(written);
        if (written > 0 && !CountMp4Samples(o.output, &counts, &unread)) {
            return Fail("cannot read back " + o.output + ": " + unread);
        }
    }
    if (counts.video() + counts.audio + counts.privateFrames == 0) {
        return Fail(o.input + ": no frame found" +
                    (detection.note.empty() ? "" : " (" + detection.note + ")"));
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    PrintSummary(run, counts, bytesOut, seconds);
    return 0;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "muxora: %s\n", message.c_str());
    return 1;
}

}  // namespace muxora::tool
