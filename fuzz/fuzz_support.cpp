/*
 * Turns fuzzer bytes into headers, target types and feeding plans, then drives a transform by
 * pushing pieces or packets, or by naming a source file. For stream sources the choices are drawn
 * first and the remaining bytes become the stream; a header found at its start replaces the chosen
 * one. The transform reports through SinkCallback into the caller's Sink, which must therefore
 * outlive the handle. The push and file routines call Start and Stop themselves but leave the
 * release to their caller. Files share one scratch directory per process, and their names are
 * reused from run to run.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace muxora_fuzz {

namespace {

constexpr uint16_t kVideoCodecs[] = {VC_NONE, VC_DEVICE, VC_MPEG2, VC_MPEG4, VC_MJPEG, VC_H264};
constexpr uint16_t kAudioCodecs[] = {AC_NONE, AC_MPEG, AC_AAC, AC_G711U, AC_G711A, AC_G722};
// Upper bounds for the length of a pushed piece; 0 stands for the whole stream in one push.
constexpr uint32_t kMaxPieces[] = {0, 1, 2, 7, 100, 188, 1500, 4096, 65536};
constexpr const char* kLegacyMagics[] = {"4QZQ", "4MZQ", "4MSQ"};
constexpr uint32_t kLegacyVariants[] = {0, 0x20020302};
constexpr uint16_t kVideoStandards[] = {0, 0x1001, 0x1002};
constexpr std::chrono::seconds kFileRunLimit{20};

// N comes from the table, so an added entry is picked without further change, though it alters
// what stored inputs select.
template <typename T, size_t N>
T Pick(FuzzedDataProvider& fdp, const T (&table)[N]) {
    return table[fdp.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

bool HasLegacyMagic(const Bytes& s) {
    // The length test guards both the four-byte compare here and the full header copy in
    // TakeLegacyHeader.
    if (s.size() < MUXORA_HEADER_SIZE) return false;
    for (const char* m : kLegacyMagics) {
        if (std::memcmp(s.data(), m, 4) == 0) return true;
    }
    return false;
}

// Made on the first call of ScratchPath and removed when the process exits normally. After an
// abort the destructor does not run and the directory stays behind.
struct ScratchDir {
    std::string path;
    // In memory where the system has it: the targets write files all the time.
    ScratchDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        if (access("/dev/shm", W_OK) == 0) base = "/dev/shm";
        std::string t = base + "/muxora-fuzz-XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer with its
        // own terminator.
        std::vector<char> name(t.begin(), t.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) std::abort();
        path = name.data();
    }
    ~ScratchDir() {
        std::string cmd = "rm -rf '" + path + "'";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", path.c_str());
    }
};

// Goes back to the first target path, even if a switch has since moved the output to a numbered
// file.
void Restart(MUXORA_HANDLE h, const std::string& target) {
    ZTL_MUXORA_Stop(h);
    ZTL_MUXORA_Start(h, nullptr, target.empty() ? nullptr : target.c_str());
}

// Between pieces: now and then a stop and start, or a cut of the target file.
void BetweenPieces(MUXORA_HANDLE h, const Feeding& feeding, Dice& dice, const std::string& target,
                   uint32_t* cuts) {
    if (feeding.restarts && dice.Below(16) == 0) Restart(h, target);
    if (feeding.switches && !target.empty() && dice.Below(8) == 0) {
        // The counter runs through the suffixes 0, 1 and 2, so the fourth cut takes .0 again and
        // the scratch directory does not grow with the number of cuts.
        std::string next = target + "." + std::to_string((*cuts)++ % 3);
        ZTL_MUXORA_ManualSwitch(h, next.c_str());
    }
}

// An empty string means no target file; callers turn it into the null path given to Start.
std::string TargetFor(uint32_t targetType, bool wanted) {
    // The AVI packer writes its file only.
    if (!wanted && targetType != SF_AVI) return std::string();
    return ScratchPath(std::string("target.") + TargetExtension(targetType));
}

}  // namespace

Feeding ConsumeFeeding(FuzzedDataProvider& fdp) {
    Feeding f;
    f.maxPiece = Pick(fdp, kMaxPieces);
    // Piece lengths and cut points come from this seed during the push, which leaves the remaining
    // fuzzer bytes free to be the stream.
    f.seed = fdp.ConsumeIntegral<uint32_t>();
    f.restarts = fdp.ConsumeBool();
    f.switches = fdp.ConsumeBool();
    return f;
}

MediaInfoHeader ChooseMediaInfo(FuzzedDataProvider& fdp, uint32_t systemFormat) {
    MediaInfoHeader h;
    MUXORA_FillMediaInfoHeader(&h, systemFormat, Pick(fdp, kVideoCodecs), Pick(fdp, kAudioCodecs));
    h.audioChannels = fdp.ConsumeIntegralInRange<uint8_t>(0, 3);
    h.audioBitsPerSample = fdp.ConsumeBool() ? 16 : fdp.ConsumeIntegral<uint8_t>();
    h.audioSampleRate = fdp.ConsumeBool() ? 8000 : fdp.ConsumeIntegral<uint32_t>();
    h.audioBitRate = fdp.ConsumeIntegral<uint32_t>();
    return h;
}

// Leaves both arguments alone if the stream is too short or does not begin with such a header.
void TakeMediaInfo(Bytes* stream, uint32_t systemFormat, MediaInfoHeader* header) {
    if (stream->size() < MUXORA_HEADER_SIZE || !MUXORA_IsMediaInfoHeader(stream->data())) return;
    std::memcpy(header, stream->data(), MUXORA_HEADER_SIZE);
    // The stored format gives way to the caller's, so a stream cannot steer the run to another
    // parser.
    header->systemFormat = static_cast<uint16_t>(systemFormat);
    stream->erase(stream->begin(), stream->begin() + MUXORA_HEADER_SIZE);
}

// Fields not set here stay zero from the memset.
LegacyHeader ChooseLegacyHeader(FuzzedDataProvider& fdp) {
    LegacyHeader h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.magic, Pick(fdp, kLegacyMagics), 4);
    h.headerVariant = Pick(fdp, kLegacyVariants);
    h.videoStandard = Pick(fdp, kVideoStandards);
    h.audioChannelWord = static_cast<uint16_t>(0x1000 + fdp.ConsumeIntegralInRange<uint16_t>(0, 2));
    h.audioBits = 16;
    h.audioSampleRate = 8000;
    h.fixedSizeCode = 0x1000 + fdp.ConsumeIntegralInRange<uint32_t>(0, 8);
    h.audioCodec = Pick(fdp, kAudioCodecs);
    return h;
}

// Unlike TakeMediaInfo, this keeps each field as the stream has it.
void TakeLegacyHeader(Bytes* stream, LegacyHeader* header) {
    if (!HasLegacyMagic(*stream)) return;
    std::memcpy(header, stream->data(), MUXORA_HEADER_SIZE);
    stream->erase(stream->begin(), stream->begin() + MUXORA_HEADER_SIZE);
}

// Takes any value between the two constants, and TargetExtension uses the value as an index, so
// the order of its names must follow the constants.
uint32_t ConsumeTargetType(FuzzedDataProvider& fdp) { return fdp.ConsumeIntegralInRange<uint32_t>(SF_LEGACY, SF_AVI); }

std::string ScratchPath(const std::string& name) {
    static ScratchDir dir;
    return dir.path + "/" + name;
}

const char* TargetExtension(uint32_t targetType) {
    static constexpr const char* kExtensions[] = {"es", "legacy", "ps", "ts", "rtp", "mp4", "asf", "avi"};
    return targetType < 8 ? kExtensions[targetType] : "bin";
}

// Replaces an existing file; size 0 leaves it empty. Failures abort, because a missing or short
// source would silently change what the run tests.
void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    if (std::fclose(f) != 0) std::abort();
}

void MUXORA_CALL SinkCallback(OutputData* output, MUXORA_USER user) {
    Sink* sink = reinterpret_cast<Sink*>(user);
    if (output == nullptr || sink == nullptr) std::abort();
    if (output->dataLength > 0 && output->pData == nullptr) std::abort();
    uint64_t sum = 0;
    // Reads every byte the library lends, so a memory checker can notice a length that runs past
    // the buffer. Storing the sum in the sink gives the reads a lasting effect.
    for (uint32_t i = 0; i < output->dataLength; ++i) sum += output->pData[i];
    sink->sum += sum;
    sink->types.push_back(output->dataType);
    if (sink->keep) sink->kept.insert(sink->kept.end(), output->pData, output->pData + output->dataLength);
}

// Returns null if Create refuses the parameters, and then there is nothing to release. Otherwise
// the callback is registered before the caller can start the transform.
MUXORA_HANDLE CreateTransform(const void* header, uint32_t targetType, uint32_t packSize, Sink* sink) {
    TransformParams params = {header, MUXORA_HEADER_SIZE, targetType, packSize};
    MUXORA_HANDLE h = nullptr;
    if (ZTL_MUXORA_Create(&h, &params) != MUXORA_OK) return nullptr;
    ZTL_MUXORA_RegisterOutputDataCallBack(h, SinkCallback, reinterpret_cast<MUXORA_USER>(sink));
    return h;
}

void PushStream(MUXORA_HANDLE h, uint32_t dataType, const Bytes& stream, const Feeding& feeding,
                uint32_t targetType) {
    const std::string target = TargetFor(targetType, feeding.switches || feeding.restarts);
    ZTL_MUXORA_Start(h, nullptr, target.empty() ? nullptr : target.c_str());
    Dice dice(feeding.seed);
    uint32_t cuts = 0;
    for (size_t at = 0; at < stream.size();) {
        size_t left = stream.size() - at;
        // The added 1 makes each pass advance. With maxPiece 7, a roll of 5 and 3 bytes left, the
        // piece is 6 and is then cut to 3.
        size_t piece = feeding.maxPiece == 0 ? left : 1 + dice.Below(feeding.maxPiece);
        if (piece > left) piece = left;
        // The result is ignored on purpose of coverage: after a refused piece the following ones
        // still go in.
        ZTL_MUXORA_InputData(h, dataType, stream.data() + at, static_cast<uint32_t>(piece));
        at += piece;
        BetweenPieces(h, feeding, dice, target, &cuts);
    }
    ZTL_MUXORA_Stop(h);
}

// Packet boundaries are kept, one InputData call for each, so maxPiece has no effect here; only
// the seed and the two flags of the feeding count.
void PushPackets(MUXORA_HANDLE h, const std::vector<Bytes>& packets, const Feeding& feeding,
                 uint32_t targetType) {
    const std::string target = TargetFor(targetType, feeding.switches || feeding.restarts);
    ZTL_MUXORA_Start(h, nullptr, target.empty() ? nullptr : target.c_str());
    Dice dice(feeding.seed);
    uint32_t cuts = 0;
    for (const Bytes& p : packets) {
        ZTL_MUXORA_InputData(h, INPUT_STREAM, p.data(), static_cast<uint32_t>(p.size()));
        BetweenPieces(h, feeding, dice, target, &cuts);
    }
    ZTL_MUXORA_Stop(h);
}

void RunFileMode(MUXORA_HANDLE h, const Bytes& file, uint32_t targetType, bool withTarget) {
    const std::string source = ScratchPath("source.bin");
    WriteFile(source, file.data(), file.size());
    const std::string target = TargetFor(targetType, withTarget);
    // After a failed Start there is no run to wait for or stop.
    if (ZTL_MUXORA_Start(h, source.c_str(), target.empty() ? nullptr : target.c_str()) != MUXORA_OK) return;
    const auto until = std::chrono::steady_clock::now() + kFileRunLimit;
    for (;;) {
        // Reset on each pass, so a query that fails without writing a value counts as 0 percent.
        uint32_t percent = 0;
        uint32_t rc = ZTL_MUXORA_GetTransPercent(h, &percent);
        // MUXORA_E_OVERFLOW does not end the wait; any other error does, as does reaching 100.
        if (percent >= 100 || (rc != MUXORA_OK && rc != MUXORA_E_OVERFLOW)) break;
        // A run still unfinished after kFileRunLimit aborts, so a hang shows up as a failure. The
        // steady clock is not affected by changes of the system time.
        if (std::chrono::steady_clock::now() > until) {
            std::fprintf(stderr, "file-mode run stalls at %u%%\n", percent);
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ZTL_MUXORA_Stop(h);
}

int FuzzFileSource(const uint8_t* data, size_t size, uint32_t systemFormat) {
    FuzzedDataProvider fdp(data, size);
    const uint32_t targetType = ConsumeTargetType(fdp);
    const bool withTarget = fdp.ConsumeBool();
    const uint32_t packSize = fdp.ConsumeBool() ? 0 : fdp.ConsumeIntegral<uint32_t>();
    MediaInfoHeader header = ChooseMediaInfo(fdp, systemFormat);
    // The choices read the last bytes, where these files keep their index
    // (moov, idx1, the simple index): the file is all of them still.
    const Bytes file(data, data + size);
    Sink sink;
    WithTransform(&header, targetType, packSize, &sink,
                  [&](MUXORA_HANDLE h) { RunFileMode(h, file, targetType, withTarget); });
    return 0;
}

// Only legacy and program streams make the file-mode draw, which is true for 1 out of 0 to 31.
// Exhausted input yields 0, so very short inputs are pushed instead.
int FuzzStreamSource(const uint8_t* data, size_t size, uint32_t systemFormat) {
    FuzzedDataProvider fdp(data, size);
    const uint32_t targetType = ConsumeTargetType(fdp);
    const uint32_t packSize = fdp.ConsumeBool() ? 0 : fdp.ConsumeIntegral<uint32_t>();
    // Legacy streams and program streams are read from files too (now and
    // then: a file run waits for the reader's pause at the end).
    const bool fileMode = (systemFormat == SF_LEGACY || systemFormat == SF_PS) &&
                          fdp.ConsumeIntegralInRange<uint8_t>(0, 31) == 1;
    const Feeding feeding = ConsumeFeeding(fdp);
    const bool legacyHeader = systemFormat == SF_LEGACY && fdp.ConsumeBool();
    LegacyHeader legacy{};
    MediaInfoHeader info{};
    if (legacyHeader) {
        legacy = ChooseLegacyHeader(fdp);
    } else {
        info = ChooseMediaInfo(fdp, systemFormat);
    }
    Bytes stream = fdp.ConsumeRemainingBytes<uint8_t>();
    if (legacyHeader) {
        TakeLegacyHeader(&stream, &legacy);
    } else {
        TakeMediaInfo(&stream, systemFormat, &info);
    }
    Sink sink;
    // The cast gives both branches the common type const void*, as the two headers are unrelated
    // types.
    WithTransform(legacyHeader ? static_cast<const void*>(&legacy) : &info, targetType, packSize, &sink,
                  [&](MUXORA_HANDLE h) {
                      if (fileMode) {
                          // In file mode the switches flag only decides whether a target file is
                          // asked for; piece sizes and restarts play no part.
                          RunFileMode(h, stream, targetType, feeding.switches);
                      } else {
                          PushStream(h, INPUT_STREAM, stream, feeding, targetType);
                      }
                  });
    return 0;
}

}  // namespace muxora_fuzz
