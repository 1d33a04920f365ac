// muxora convert: one transform through the public C API, fed from a file
// in pieces (stream mode) or reading the file itself (file mode).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "ZTLMuxora.h"
#include "commands.h"
#include "detect.h"
#include "rtp_framing.h"
#include "targets.h"
#include "tool_common.h"

namespace muxora::tool {

namespace {

constexpr size_t kStreamPiece = 1 << 20;
constexpr size_t kInterleavedPiece = 16 << 10;  // small, so audio keeps up
constexpr uint32_t kAudioFrameBytes = 320;      // 40 ms of 8 kHz G.711
constexpr uint32_t kAudioFrameMs = 40;

// What the callback sees: records by type, and for program stream output
// the kind of each video frame and the span of its pack clock.
struct Tally {
    FILE* plainOut = nullptr;  // --plain: the stream is written from here
    bool framed = false;        // RTP: each record after its 16-bit length
    bool framedHeader = false;  // RTP without --plain: the header record too
    bool writeFailed = false;
    bool programStream = false;
    uint64_t bytesOut = 0;
    uint64_t records[5] = {};
    uint64_t iFrames = 0, pFrames = 0, bFrames = 0;
    bool haveClock = false;
    uint64_t firstClock = 0, lastClock = 0;  // 90 kHz

    void Count(const OutputData& r) {
        if (r.dataType < 5) ++records[r.dataType];
        if (r.dataType != OUTPUT_HEADER || plainOut == nullptr) bytesOut += r.dataLength;
        if (programStream && r.dataType == OUTPUT_VIDEO) CountVideo(r.pData, r.dataLength);
    }
    void CountVideo(const uint8_t* p, uint32_t n) {
        bool pack = n >= 24 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA;
        if (!pack) {
            ++bFrames;
            return;
        }
        (p[23] == 0xBB || p[23] == 0xBC) ? ++iFrames : ++pFrames;
        uint64_t scr = uint64_t{p[4] & 0x38u} << 27 | uint64_t{p[4] & 0x03u} << 28 |
                       uint64_t{p[5]} << 20 | uint64_t{p[6] & 0xF8u} << 12 |
                       uint64_t{p[6] & 0x03u} << 13 | uint64_t{p[7]} << 5 | p[8] >> 3;
        if (!haveClock) firstClock = scr;
        haveClock = true;
        lastClock = scr;
    }
    uint64_t DataRecords() const {
        return records[OUTPUT_ANY] + records[OUTPUT_VIDEO] + records[OUTPUT_AUDIO] +
               records[OUTPUT_PRIVATE];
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
    explicit Progress(bool quiet) : on_(!quiet && isatty(STDERR_FILENO)) {}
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
    Run(const ConvertOptions& o, const Detection& d) : options(o), detection(d) {}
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
    PieceReader(const std::string& path, uint64_t offset, size_t piece) : piece_(piece) {
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) return;
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_size > 0) {
            void* map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (map != MAP_FAILED) {
                map_ = static_cast<const uint8_t*>(map);
                size_ = static_cast<size_t>(st.st_size);
                madvise(map, size_, MADV_SEQUENTIAL);
            }
        }
        if (map_ == nullptr) {
            file_ = fdopen(fd, "rb");
            if (file_ == nullptr) close(fd);
            buffer_.resize(piece);
        } else {
            close(fd);
        }
        at_ = offset;
        if (file_ != nullptr) std::fseek(file_, static_cast<long>(offset), SEEK_SET);
    }
    ~PieceReader() {
        if (map_ != nullptr) munmap(const_cast<uint8_t*>(map_), size_);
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
    const uint8_t* map_ = nullptr;
    size_t size_ = 0;
    uint64_t at_ = 0;
    FILE* file_ = nullptr;
    std::vector<uint8_t> buffer_;
};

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
        uint64_t videoMs = run.tally.records[OUTPUT_VIDEO] * kAudioFrameMs;
        while (rc == MUXORA_OK && run.tally.records[OUTPUT_VIDEO] > 0 && audioMs <= videoMs &&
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

void PrintSummary(const Run& run, double seconds) {
    const Tally& t = run.tally;
    std::fprintf(stderr, "muxora: %s (%s) -> %s: ", run.options.input.c_str(),
                 run.detection.format.c_str(), run.options.output.c_str());
    if (t.programStream) {
        std::fprintf(stderr, "video %llu (I %llu, P %llu, B %llu), ",
                     static_cast<unsigned long long>(t.records[OUTPUT_VIDEO]),
                     static_cast<unsigned long long>(t.iFrames),
                     static_cast<unsigned long long>(t.pFrames),
                     static_cast<unsigned long long>(t.bFrames));
    } else if (t.records[OUTPUT_ANY] == 0) {
        std::fprintf(stderr, "video %llu, ", static_cast<unsigned long long>(t.records[OUTPUT_VIDEO]));
    }
    if (t.records[OUTPUT_ANY] != 0) {
        // MP4 output is one untyped byte stream
        std::fprintf(stderr, "%llu output records", static_cast<unsigned long long>(t.records[OUTPUT_ANY]));
    } else {
        std::fprintf(stderr, "audio %llu, private %llu",
                     static_cast<unsigned long long>(t.records[OUTPUT_AUDIO]),
                     static_cast<unsigned long long>(t.records[OUTPUT_PRIVATE]));
    }
    if (t.haveClock) std::fprintf(stderr, ", %.2f s", (t.lastClock - t.firstClock) / 90000.0);
    std::fprintf(stderr, "; %llu bytes in, %llu bytes out; %.2f s\n",
                 static_cast<unsigned long long>(run.bytesIn),
                 static_cast<unsigned long long>(t.bytesOut), seconds);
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

    Run run(o, detection);
    run.tally.programStream = target->systemFormat == SF_PS;
    TransformParams params = {&detection.header, MUXORA_HEADER_SIZE, target->systemFormat,
                              o.packSize};
    uint32_t rc = ZTL_MUXORA_Create(&run.handle, &params);
    if (rc != MUXORA_OK) {
        return Fail("cannot convert " + o.input + " (" + detection.format + ") to " + target->name +
                    ": " + ResultName(rc));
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
    if (run.tally.DataRecords() == 0 && target->hasHeader) {
        return Fail(o.input + ": no frame found" +
                    (detection.note.empty() ? "" : " (" + detection.note + ")"));
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    PrintSummary(run, seconds);
    return 0;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "muxora: %s\n", message.c_str());
    return 1;
}

}  // namespace muxora::tool
