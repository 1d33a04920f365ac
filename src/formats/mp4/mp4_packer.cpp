#include "formats/mp4/mp4_packer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codec/audio_headers.h"
#include "codec/h264_analysis.h"
#include "codec/start_code.h"
#include "core/decode_clock.h"
#include "core/media_header.h"
#include "formats/mp4/mp4_structures.h"

namespace muxora {
namespace {

constexpr uint32_t AC_AMR_NB = 0x3000;
constexpr uint32_t kDefaultDeltaMs = 40;
constexpr int64_t kMostHoleMs = 10000;
constexpr int64_t kMostStartDelay = int64_t{kMp4VideoTimeScale} * 10;  // 10 s
constexpr int64_t kVideoTicksPerMs = kMp4VideoTimeScale / 1000;

// A frame interval this much off the file's is a new rate.
constexpr double kRateChange = 0.1;

bool UsableInterval(float ms) { return std::isfinite(ms) && ms > 0.0f && ms < 1.0e6f; }
constexpr uint32_t kAmrFrameMs = 20;
constexpr uint32_t kDefaultAudioRate = 8000;

enum AudioKind : uint32_t { AUDIO_NONE, AUDIO_AAC, AUDIO_AMR, AUDIO_G711, AUDIO_MPEG };

struct AudioCodecKind {
    uint32_t codec;
    AudioKind kind;
};
constexpr AudioCodecKind kAudioKinds[] = {
    {AC_AAC, AUDIO_AAC},
    {AC_AMR_NB, AUDIO_AMR},
    {AC_G711U, AUDIO_G711},
    {AC_G711A, AUDIO_G711},
    {AC_MPEG, AUDIO_MPEG},
};

// Coded frames of their own duration, timed by their stamps.
bool FrameTimed(AudioKind kind) { return kind == AUDIO_AAC || kind == AUDIO_MPEG; }

AudioKind AudioKindOf(uint32_t codec) {
    for (const AudioCodecKind& k : kAudioKinds) {
        if (k.codec == codec) return k.kind;
    }
    return AUDIO_NONE;
}

bool IsH264(uint32_t videoCodec) { return videoCodec == VC_DEVICE || videoCodec == VC_H264; }

// Offset of the first start code 00 00 01 whose code byte matches, or -1.
template <typename Match>
ptrdiff_t FindMpeg4StartCode(const uint8_t* data, size_t length, Match match) {
    size_t pos = 0;
    while (pos < length) {
        ptrdiff_t p = FindStartCode3(data + pos, length - pos);
        if (p < 0) return -1;
        size_t at = pos + static_cast<size_t>(p);
        if (match(data[at + 3])) return static_cast<ptrdiff_t>(at);
        pos = at + 3;
    }
    return -1;
}

ptrdiff_t FindVopStart(const uint8_t* data, size_t length) {
    return FindMpeg4StartCode(data, length, [](uint8_t code) { return code == 0xB6; });
}

ptrdiff_t FindGovStart(const uint8_t* data, size_t length) {
    return FindMpeg4StartCode(data, length, [](uint8_t code) { return code == 0xB3; });
}

// True when the bytes hold a video object layer header (00 00 01 20..2F).
bool HasVolHeader(const uint8_t* data, size_t length) {
    return FindMpeg4StartCode(data, length, [](uint8_t code) { return (code & 0xF0) == 0x20; }) >= 0;
}

// The old-style header of the legacy family, converted as this packer does:
// its device video is carried as H.264.
MediaInfoHeader HeaderFromLegacy(const uint8_t* legacy) {
    MediaInfoHeader h = NewMediaInfoHeader();
    h.videoCodec = static_cast<uint16_t>(HasMagic(legacy, kMagicLegacyDevice) ? VC_H264 : VC_MPEG4);
    h.audioCodec = static_cast<uint16_t>(GetU16LE(legacy + 32));
    h.audioChannels = legacy[20];
    h.audioBitsPerSample = legacy[22];
    h.audioSampleRate = GetU32LE(legacy + 24);
    h.audioBitRate = uint32_t{h.audioBitsPerSample} * h.audioChannels * h.audioSampleRate;
    return h;
}

}  // namespace

void Mp4Packer::ParameterStore::Add(const uint8_t* nal, uint32_t n) {
    if (bytes == nullptr || n > 0xFFFF) return;
    for (uint32_t at = 0; at + 2 <= length;) {
        uint32_t stored = GetU16BE(bytes + at);
        if (stored == n && std::memcmp(bytes + at + 2, nal, n) == 0) return;
        at += 2 + stored;
    }
    if (length + 2 + n > kStoreSize) return;  // a set that does not fit is dropped
    PutU16BE(bytes + length, n);
    std::memcpy(bytes + length + 2, nal, n);
    length += 2 + n;
    ++count;
}

Mp4Packer::~Mp4Packer() {
    Stop();
    Release();
}

uint32_t Mp4Packer::Init() { return Release(); }

uint32_t Mp4Packer::Release() {
    delete[] sps_.bytes;
    delete[] pps_.bytes;
    delete[] mpeg4Config_;
    sps_ = ParameterStore{};
    pps_ = ParameterStore{};
    mpeg4Config_ = nullptr;
    mpeg4ConfigLength_ = 0;
    videoOffsets_.Free();
    videoSizes_.Free();
    videoStamps_.Free();
    videoDurations_.Free();
    compositionRuns_.Free();
    syncSamples_.Free();
    audioOffsets_.Free();
    audioSizes_.Free();
    audioRuns_.Reset();
    return MUXORA_OK;
}

uint32_t Mp4Packer::SetMediaInfo(const void* header, uint32_t /*packSize*/) {
    if (header == nullptr) return MUXORA_E_PARA;
    const auto* bytes = static_cast<const uint8_t*>(header);
    if (HasMagic(bytes, kMagicLegacyDevice) || HasMagic(bytes, kMagicLegacyMpeg4G711)) {
        header_ = HeaderFromLegacy(bytes);
    } else {
        header_ = ReadMediaInfoHeader(bytes);
    }
    header_.systemFormat = SF_MP4;
    uint32_t video = header_.videoCodec;
    if (video == VC_MJPEG || video == VC_NONE) return MUXORA_OK;  // nothing to hold
    if (IsH264(video)) {
        if (sps_.bytes == nullptr) sps_.bytes = new (std::nothrow) uint8_t[kStoreSize];
        if (pps_.bytes == nullptr) pps_.bytes = new (std::nothrow) uint8_t[kStoreSize];
        return sps_.bytes && pps_.bytes ? MUXORA_OK : MUXORA_E_RESOURCE;
    }
    if (video == VC_MPEG4) {
        if (mpeg4Config_ == nullptr) mpeg4Config_ = new (std::nothrow) uint8_t[kStoreSize];
        return mpeg4Config_ ? MUXORA_OK : MUXORA_E_RESOURCE;
    }
    if (video == VC_MPEG2) return MUXORA_OK;  // samples keep their sequence headers
    return MUXORA_E_SUPPORT;
}

uint32_t Mp4Packer::OpenTargetFile(const char* path) {
    if (path == nullptr) return MUXORA_E_PARA;
    switch_.Clear();
    // A new run names its automatic cuts after its own file.
    const uint32_t series = autoSwitchCount_;
    autoSwitchCount_ = 0;
    const uint32_t rc = OpenTarget(path, false);
    // Not opened: the current file's series goes on.
    if (std::strcmp(path, basePath_) != 0) autoSwitchCount_ = series;
    return rc;
}

uint32_t Mp4Packer::OpenTarget(const char* path, bool switching) {
    size_t length = strnlen(path, kMaxSwitchPath);
    if (length >= kMaxSwitchPath) return MUXORA_E_OVERFLOW;
    TargetFile next;
    if (next.Create(path) != MUXORA_OK) {
        if (!switching) return MUXORA_E_FILE;
        // The current file goes on; the failure is told on its own.
        NoteSwitchFailure(MUXORA_E_FILE);
        return MUXORA_OK;
    }
    // A file that never got a frame is not left behind.
    uint32_t rc = switching && !started_ ? out_.file().Discard() : FinishOutput();
    ResetOutput();
    out_.file().Swap(next);
    // An automatic switch keeps the base path of its series.
    if (autoSwitchCount_ == 0) std::memcpy(basePath_, path, length + 1);
    state_ = STAGE_RUNNING;
    return rc;
}

bool Mp4Packer::AutoSwitchName(const char* basePath, uint32_t number, char* out, size_t outSize) {
    return AutoSwitchPath(basePath, number, out, outSize);
}

// Whether the key frame `info` comes at a new rate. The pictures since the
// last key frame show the rate the file goes at: where their intervals
// agree, the key frame's own interval beyond kRateChange off it is a new
// rate from this frame on; where they jitter (stamps of 1/64 s step 31 and
// 47 ms), their mean beyond kRateChange off the file's rate is one.
bool Mp4Packer::TakeGroupRate(const FrameInfo& info) {
    if (groupFrames_ == 0) return false;
    const double mean = groupIntervalSum_ / groupFrames_;
    const bool steady = groupLongest_ - groupShortest_ <= mean * kRateChange;
    groupIntervalSum_ = 0.0;
    groupFrames_ = 0;
    auto apart = [](double a, double b) { return std::fabs(a - b) > b * kRateChange; };
    if (rateMs_ == 0.0) rateMs_ = mean;
    const double own = info.frameInterval;
    if (steady && UsableInterval(info.frameInterval) && apart(own, mean)) {
        rateMs_ = own;
        return true;
    }
    if (apart(mean, rateMs_)) {
        rateMs_ = mean;
        return true;
    }
    return false;
}

void Mp4Packer::CountInterval(const FrameInfo& info) {
    if (info.frameType == FRAME_AUDIO || !UsableInterval(info.frameInterval)) return;
    const double ms = info.frameInterval;
    groupShortest_ = groupFrames_ == 0 ? ms : std::min(groupShortest_, ms);
    groupLongest_ = groupFrames_ == 0 ? ms : std::max(groupLongest_, ms);
    groupIntervalSum_ += ms;
    ++groupFrames_;
}

uint32_t Mp4Packer::SwitchChecks(const FrameInfo& info) {
    const bool rateChanged = keySeen_ && TakeGroupRate(info);
    char path[kMaxSwitchPath];
    uint32_t rc = MUXORA_OK;
    const bool sizeChanged = info.width != lastWidth_ || info.height != lastHeight_;
    if (TakeSwitch(path)) {
        // A manual switch wins over an automatic one on the same frame.
        const uint32_t series = autoSwitchCount_;
        autoSwitchCount_ = 0;
        rc = OpenTarget(path, true);
        // Not made: the current file's series goes on.
        if (std::strcmp(path, basePath_) != 0) autoSwitchCount_ = series;
    } else if (keySeen_ && out_.file().IsOpen() &&
               (sizeChanged || rateChanged || bytesOut_ >= fileCutSize_)) {
        // A name that does not fit keeps the current file.
        if (AutoSwitchName(basePath_, autoSwitchCount_ + 1, path, sizeof path)) {
            ++autoSwitchCount_;
            rc = OpenTarget(path, true);
        }
    } else if (keySeen_ && bytesOut_ >= fileCutSize_) {
        // Without a file the callback gets a new MP4 of its own.
        rc = FinishOutput();
        ResetOutput();
    }
    if (!keySeen_) {
        rateMs_ = 0.0;
        groupIntervalSum_ = 0.0;
        groupFrames_ = 0;
        keySeen_ = 1;
    }
    // Without a target file the values are followed, not switched on.
    lastWidth_ = info.width;
    lastHeight_ = info.height;
    return rc;
}

uint32_t Mp4Packer::InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) {
    return InputFrameWithCodes(data, length, info, nullptr);
}

uint32_t Mp4Packer::InputFrameWithCodes(const uint8_t* data, uint32_t length, FrameInfo* info,
                                        const StartCodeRecord* codes) {
    if (state_ == STAGE_STOPPED) return MUXORA_E_STOP;
    if (data == nullptr || info == nullptr) return MUXORA_E_PARA;
    // Files change at key frames; without video, at any audio frame.
    bool switchPoint = info->frameType == FRAME_I ||
                       (header_.videoCodec == VC_NONE && info->frameType == FRAME_AUDIO);
    // A file that could not be finished is reported, and the frame still
    // goes to the next one; a file that could not be created leaves the
    // current one going on.
    uint32_t switchRc = switchPoint ? SwitchChecks(*info) : MUXORA_OK;
    CountInterval(*info);
    uint32_t rc = MUXORA_OK;
    if (!started_) {
        uint8_t ftyp[kFtypSize];
        ByteWriter out(ftyp, sizeof ftyp);
        WriteFtyp(out);
        rc = Emit(ftyp, static_cast<uint32_t>(out.size()));
        mdatSizeAt_ = bytesOut_;
        started_ = 1;
    }
    if (rc == MUXORA_OK) {
        if (info->frameType < FRAME_I || info->frameType > FRAME_AUDIO) {
            rc = MUXORA_E_SUPPORT;
        } else if (info->frameType == FRAME_AUDIO) {
            rc = InputAudio(data, length, *info);
        } else {
            rc = InputVideo(data, length, *info, codes);
        }
    }
    return switchRc != MUXORA_OK ? switchRc : rc;
}

uint32_t Mp4Packer::InputVideo(const uint8_t* data, uint32_t length, const FrameInfo& info,
                               const StartCodeRecord* codes) {
    uint32_t video = header_.videoCodec;
    if (IsH264(video)) return InputH264(data, length, info, codes);
    if (video == VC_MPEG4) return InputMpeg4(data, length, info);
    if (video == VC_MJPEG || video == VC_MPEG2) {
        Part whole{data, length};
        return RecordVideoSample(&whole, 1, length, info);
    }
    return MUXORA_E_SUPPORT;
}

// Annex B to 4-byte lengths. Both start code lengths end a unit; each unit
// leaves as its length prefix and its bytes, so the caller's frame stays as
// it is. Leading SPS, PPS and delimiters of a key frame go to avcC.
uint32_t Mp4Packer::InputH264(const uint8_t* data, uint32_t length, const FrameInfo& info,
                              const StartCodeRecord* codes) {
    uint32_t startCode = H264StartCodeLength(data, length);
    if (startCode == 0) return MUXORA_E_PRECONDITION;
    bool key = info.frameType == FRAME_I;
    bool leading = key;
    uint32_t units = 0;
    uint32_t sampleLength = 0;
    size_t pos = startCode;
    StartCodeWalk walk(data, length, codes);
    for (;;) {
        ptrdiff_t found = walk.Next3(pos);
        size_t end = found < 0 ? length : static_cast<size_t>(found);
        size_t next = end + 3;
        // A start code with nothing behind it closes the frame; no unit
        // ends in 00 00 01 (ISO/IEC 14496-10, 7.4.1).
        if (found < 0 && end - pos >= 3 && data[end - 3] == 0 && data[end - 2] == 0 &&
            data[end - 1] == 1) {
            end -= 3;
        }
        if (end > pos && data[end - 1] == 0 && (found >= 0 || end < length)) --end;  // 00 00 00 01
        if (end > pos) {
            const uint8_t* nal = data + pos;
            uint32_t n = static_cast<uint32_t>(end - pos);
            uint32_t type = nal[0] & 0x1Fu;
            if (key && type == H264_NAL_SPS) sps_.Add(nal, n);
            if (key && type == H264_NAL_PPS) pps_.Add(nal, n);
            bool parameterSet =
                type == H264_NAL_SPS || type == H264_NAL_PPS || type == H264_NAL_AUD;
            leading = leading && parameterSet;
            if (!leading) {
                if (units == kMaxUnits) return MUXORA_E_SUPPORT;
                PutU32BE(unitPrefix_[units], n);
                parts_[size_t{2} * units] = Part{unitPrefix_[units], 4};
                parts_[2 * units + 1] = Part{nal, n};
                ++units;
                sampleLength += 4 + n;
            }
        }
        if (found < 0) break;
        pos = next;
    }
    // A key frame of parameter sets alone adds no sample.
    if (units == 0) return MUXORA_OK;
    return RecordVideoSample(parts_, 2 * units, sampleLength, info);
}

uint32_t Mp4Packer::InputMpeg4(const uint8_t* data, uint32_t length, const FrameInfo& info) {
    Part sample{data, length};
    if (info.frameType == FRAME_I) {
        ptrdiff_t vop = FindVopStart(data, length);
        // Headers in front of the VOP become the configuration when they hold
        // a VOL; otherwise the one held is kept and the frame stays whole. A
        // group of VOPs header stays with its sample: its time code is the
        // group's own (ISO/IEC 14496-2, 6.3.3), not the stream's.
        ptrdiff_t gov = FindGovStart(data, vop < 0 ? 0 : static_cast<size_t>(vop));
        if (gov >= 0) vop = gov;
        size_t k = vop < 0 ? 0 : static_cast<size_t>(vop);
        if (k > 0 && k <= kStoreSize && mpeg4Config_ != nullptr && HasVolHeader(data, k)) {
            std::memcpy(mpeg4Config_, data, k);
            mpeg4ConfigLength_ = static_cast<uint32_t>(k);
            sample = Part{data + k, length - static_cast<uint32_t>(k)};
        }
    }
    return RecordVideoSample(&sample, 1, sample.length, info);
}

bool Mp4Packer::RoomFor(uint32_t length) const {
    return uint64_t{bytesOut_} + kSampleBoxHeaderSize + length <= 0xFFFFFFFFu &&
           uint64_t{mdatTotal_} + kSampleBoxHeaderSize + length <= 0xFFFFFFFFu;
}

uint32_t Mp4Packer::RecordVideoSample(const Part* parts, uint32_t partCount, uint32_t length,
                                      const FrameInfo& info) {
    if (!RoomFor(length)) return MUXORA_E_OVERFLOW;
    bool key = info.frameType == FRAME_I;
    if (!videoOffsets_.Reserve() || !videoSizes_.Reserve() || !videoStamps_.Reserve() ||
        (key && !syncSamples_.Reserve())) {
        return MUXORA_E_RESOURCE;
    }
    uint32_t n = videoSizes_.count() + 1;
    if (info.frameInterval > 0.0f && std::isfinite(info.frameInterval)) videoIntervalMs_ = info.frameInterval;
    videoOffsets_.Push(bytesOut_ + kSampleBoxHeaderSize);
    videoSizes_.Push(length);
    videoStamps_.Push(info.timeStamp);
    if (key) syncSamples_.Push(n);
    return EmitSample(parts, partCount, length);
}

// The first frame's header tells the rate, channels and samples of every
// frame; a sample that holds more than one frame (a PES of several) leaves
// the track timed by the stamps.
void Mp4Packer::TakeMpegAudioFrame(const uint8_t* data, uint32_t length) {
    MpegAudioHeader h;
    const bool known = ReadMpegAudioHeader(data, length, &h);
    if (audioSizes_.count() == 0) mpegAudio_ = known ? h : MpegAudioHeader{};
    if (!known || h.frameLength < length) mpegFramesMerged_ = true;
}

bool Mp4Packer::CarriesAudio(uint32_t audioCodec) { return AudioKindOf(audioCodec) != AUDIO_NONE; }

uint32_t Mp4Packer::InputAudio(const uint8_t* data, uint32_t length, const FrameInfo& info) {
    AudioKind kind = AudioKindOf(header_.audioCodec);
    if (kind == AUDIO_NONE) return MUXORA_E_SUPPORT;
    // An empty frame (an AVI's empty audio chunk) holds nothing to decode,
    // and a sample of no bytes is refused by decoders.
    if (length == 0) return MUXORA_OK;
    if (!RoomFor(length)) return MUXORA_E_OVERFLOW;
    if (!audioOffsets_.Reserve() || !audioSizes_.Reserve()) return MUXORA_E_RESOURCE;
    if (FrameTimed(kind) &&
        !audioRuns_.Update(info.timeStamp, static_cast<uint32_t>(audioSizes_.count() + 1))) {
        return MUXORA_E_RESOURCE;
    }
    if (kind == AUDIO_MPEG) TakeMpegAudioFrame(data, length);
    if (audioSizes_.count() == 0) firstAudioStamp_ = info.timeStamp;
    if (audioSizes_.count() != 0 && length != lastAudioLength_) audioSizesVary_ = true;
    audioOffsets_.Push(bytesOut_ + kSampleBoxHeaderSize);
    audioSizes_.Push(length);
    lastAudioLength_ = length;
    audioCount_ += kind == AUDIO_G711 ? length : 1;  // G.711: one sample a byte
    Part whole{data, length};
    return EmitSample(&whole, 1, length);
}

uint32_t Mp4Packer::EmitSample(const Part* parts, uint32_t partCount, uint32_t length) {
    uint8_t header[kSampleBoxHeaderSize];
    WriteSampleBoxHeader(header, length);
    mdatTotal_ += kSampleBoxHeaderSize + length;
    uint32_t rc = Emit(header, sizeof header);
    for (uint32_t i = 0; i < partCount; ++i) {
        uint32_t partRc = Emit(parts[i].data, parts[i].length);
        if (rc == MUXORA_OK) rc = partRc;
    }
    return rc;
}

uint32_t Mp4Packer::Emit(const uint8_t* data, uint32_t length) {
    out_.emitter().Emit(data, length, OUTPUT_ANY);
    if (out_.file().IsOpen() && writeError_ == MUXORA_OK) writeError_ = out_.file().Write(data, length);
    bytesOut_ += length;
    return writeError_;
}

namespace {

// The frame interval in 90 kHz ticks: the frames' own when the stamps agree
// with it (3003 for 29.97 fps, not 33 ms), else what the stamps show: their
// mean step over a run without gaps, or the median step. `sorted` holds the
// presentation stamps in ms, ascending.
int64_t FrameIntervalTicks(const int64_t* sorted, size_t n, float intervalMs) {
    const int64_t given = std::isfinite(intervalMs) && intervalMs > 0.0f && intervalMs < 1.0e6f
                              ? std::llround(static_cast<double>(intervalMs) * kVideoTicksPerMs)
                              : 0;
    const int64_t fallback = given > 0 ? given : int64_t{kDefaultDeltaMs} * kVideoTicksPerMs;
    if (n < 2) return fallback;
    std::vector<int64_t> steps;
    steps.reserve(n - 1);
    for (size_t i = 1; i < n; ++i) {
        if (sorted[i] > sorted[i - 1]) steps.push_back(sorted[i] - sorted[i - 1]);
    }
    if (steps.empty()) return fallback;
    std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2), steps.end());
    const int64_t median = steps[steps.size() / 2] * kVideoTicksPerMs;
    if (given > 0 && std::llabs(given - median) <= median / 10 + kVideoTicksPerMs) return given;
    const int64_t steps1 = static_cast<int64_t>(n - 1);
    const int64_t mean = ((sorted[n - 1] - sorted[0]) * kVideoTicksPerMs + steps1 / 2) / steps1;
    return std::llabs(mean - median) <= median / 20 ? mean : median;
}

// Presentation times in ticks, on the frame grid counted from the first
// frame where a stamp is within a millisecond of it, else the stamps as
// they are.
void PresentationTicks(const int64_t* stamps, size_t n, int64_t interval, int64_t* ticks) {
    const int64_t origin = stamps[0] * kVideoTicksPerMs;
    for (size_t i = 0; i < n; ++i) {
        const int64_t raw = stamps[i] * kVideoTicksPerMs;
        const int64_t from = raw - origin;
        const int64_t slots = (from + (from >= 0 ? interval / 2 : -interval / 2)) / interval;
        const int64_t snapped = origin + slots * interval;
        ticks[i] = std::llabs(raw - snapped) <= kVideoTicksPerMs ? snapped : raw;
    }
}

// Between pictures next to each other in presentation order, a hole in
// the video is kept (the picture before it lasts longer, as the audio goes
// on); only a jump of more than kMostHoleMs, a clock that jumped, counts as
// one step: every later stamp moves back by the rest. `sorted` is `stamps`
// in ascending order; both are moved.
void CloseJumps(int64_t* stamps, int64_t* sorted, size_t n) {
    std::vector<std::pair<int64_t, int64_t>> cuts;  // first stamp after a jump, its excess
    int64_t step = 0;
    for (size_t k = 1; k < n; ++k) {
        const int64_t d = sorted[k] - sorted[k - 1];
        if (d == 0) continue;
        if (step != 0 && d > kMostHoleMs) {
            cuts.emplace_back(sorted[k], d - step);
        } else {
            step = d;
        }
    }
    if (cuts.empty()) return;
    auto moved = [&](int64_t t) {
        int64_t back = 0;
        for (const auto& [from, excess] : cuts) back += t >= from ? excess : 0;
        return t - back;
    };
    for (size_t i = 0; i < n; ++i) stamps[i] = moved(stamps[i]);
    for (size_t i = 0; i < n; ++i) sorted[i] = moved(sorted[i]);
}

bool AppendRun(GrowableTable<DurationPair>& runs, int64_t value) {
    const uint32_t v = static_cast<uint32_t>(std::clamp<int64_t>(value, 0, INT32_MAX));
    if (runs.count() != 0 && runs.back().delta == v) {
        ++runs.back().count;
        return true;
    }
    return runs.Append(DurationPair{1, v});
}

}  // namespace

// Frames come in decode order with presentation stamps. The decode times are
// the sorted presentation times less the reorder depth in frame intervals
// (core/decode_clock.h), counted from the first; stts holds their steps
// (the last sample lasts as long as the one before it), ctts each sample's presentation
// less decode time, and the edit list starts the track at the first
// picture shown. Frames in presentation order get no ctts and no edit.
bool Mp4Packer::BuildVideoTimes() {
    videoDurations_.Clear();
    compositionRuns_.Clear();
    videoTicks_ = 0;
    firstShownAt_ = 0;
    const size_t n = videoStamps_.count();
    if (n == 0) return true;
    std::unique_ptr<int64_t[]> stamps(new (std::nothrow) int64_t[n]);
    std::unique_ptr<int64_t[]> shown(new (std::nothrow) int64_t[n]);
    std::unique_ptr<int64_t[]> decode(new (std::nothrow) int64_t[n]);
    if (stamps == nullptr || shown == nullptr || decode == nullptr) return false;
    MillisecondTimeline timeline;
    for (size_t i = 0; i < n; ++i) stamps[i] = timeline.Next(videoStamps_.data()[i]);
    std::copy(stamps.get(), stamps.get() + n, decode.get());
    std::sort(decode.get(), decode.get() + n);
    CloseJumps(stamps.get(), decode.get(), n);
    const int64_t interval = FrameIntervalTicks(decode.get(), n, videoIntervalMs_);
    PresentationTicks(stamps.get(), n, interval, shown.get());
    // Two frames on one place of the grid keep their own stamps.
    std::copy(shown.get(), shown.get() + n, decode.get());
    std::sort(decode.get(), decode.get() + n);
    if (std::adjacent_find(decode.get(), decode.get() + n) != decode.get() + n) {
        for (size_t i = 0; i < n; ++i) shown[i] = stamps[i] * kVideoTicksPerMs;
    }
    const uint32_t depth = ReorderDepthOf(shown.get(), n);
    DecodeTimesOf(shown.get(), n, depth, interval, decode.get());
    const int64_t start = decode[0];
    bool reordered = false;
    int64_t firstShown = INT64_MAX;
    for (size_t i = 0; i < n; ++i) {
        const int64_t last = n > 1 ? decode[n - 1] - decode[n - 2] : interval;
        const int64_t step = i + 1 < n ? decode[i + 1] - decode[i] : last;
        if (!AppendRun(videoDurations_, step)) return false;
        videoTicks_ += static_cast<uint64_t>(std::clamp<int64_t>(step, 0, INT32_MAX));
        reordered = reordered || shown[i] != decode[i];
        firstShown = std::min(firstShown, shown[i] - start);
    }
    videoStartTicks_ = start + firstShown;
    if (!reordered) return true;
    for (size_t i = 0; i < n; ++i) {
        if (!AppendRun(compositionRuns_, shown[i] - decode[i])) return false;
    }
    firstShownAt_ = static_cast<uint32_t>(std::clamp<int64_t>(firstShown, 0, INT32_MAX));
    return true;
}

uint32_t Mp4Packer::EmitMoov() {
    AudioKind kind = AudioKindOf(header_.audioCodec);
    bool hasVideo = videoSizes_.count() != 0;
    bool hasAudio = audioSizes_.count() != 0 && kind != AUDIO_NONE;
    if (!CloseTimeTables(hasVideo, hasAudio && FrameTimed(kind))) return MUXORA_E_RESOURCE;
    // Track durations are the sums of their stts entries.
    uint64_t videoMs = hasVideo ? videoTicks_ / kVideoTicksPerMs : 0;

    Mp4VideoTrackInfo video;
    if (hasVideo) DescribeVideoTrak(&video);
    Mp4AudioTrackInfo audio;
    DurationPair audioRun{0, 0};
    uint64_t audioMs = hasAudio ? DescribeAudioTrak(hasVideo, videoMs, &audio, &audioRun) : 0;

    if (hasVideo && hasAudio) SetStartDelays(&video, &audio);
    Mp4MovieInfo movie;
    movie.duration = std::max(hasVideo ? video.editDelay + videoTicks_ : 0,
                              hasAudio ? audio.editDelay + audioMs * 90 : 0);
    movie.video = hasVideo ? &video : nullptr;
    movie.audio = hasAudio ? &audio : nullptr;
    return EmitMoovBox(movie);
}

// The track that starts later waits behind an empty edit, so that audio and
// video keep the offset they came with; an offset beyond kMostStartDelay
// is no offset but two clocks and is not kept.
void Mp4Packer::SetStartDelays(Mp4VideoTrackInfo* video, Mp4AudioTrackInfo* audio) const {
    const int64_t firstStamp = videoStamps_.data()[0];
    const int64_t audioSince = static_cast<int32_t>(firstAudioStamp_ - videoStamps_.data()[0]);
    const int64_t audioStart = (firstStamp + audioSince) * kVideoTicksPerMs;
    const int64_t lag = audioStart - videoStartTicks_;
    if (std::llabs(lag) > kMostStartDelay) return;
    if (lag > 0) audio->editDelay = static_cast<uint64_t>(lag);
    if (lag < 0) video->editDelay = static_cast<uint64_t>(-lag);
}

bool Mp4Packer::CloseTimeTables(bool video, bool aacAudio) {
    if (video && !BuildVideoTimes()) return false;
    return !aacAudio || audioRuns_.Close(kDefaultDeltaMs);
}

void Mp4Packer::DescribeVideoTrak(Mp4VideoTrackInfo* video) const {
    video->videoCodec = header_.videoCodec;
    video->width = lastWidth_;
    video->height = lastHeight_;
    video->duration = videoTicks_;
    video->stts = RunView{videoDurations_.data(), videoDurations_.count(), 1, 1};
    video->ctts = RunView{compositionRuns_.data(), compositionRuns_.count(), 1, 1};
    video->editMediaTime = firstShownAt_;
    video->sizes = TableView{videoSizes_.data(), videoSizes_.count()};
    video->offsets = TableView{videoOffsets_.data(), videoOffsets_.count()};
    video->sync = TableView{syncSamples_.data(), syncSamples_.count()};
    video->avc.sps = sps_.bytes;
    video->avc.spsBytes = sps_.length;
    video->avc.spsCount = sps_.count;
    video->avc.pps = pps_.bytes;
    video->avc.ppsBytes = pps_.length;
    video->avc.ppsCount = pps_.count;
    video->mpeg4Config = mpeg4Config_;
    video->mpeg4ConfigLength = mpeg4ConfigLength_;
}

uint64_t Mp4Packer::DescribeAudioTrak(bool hasVideo, uint64_t videoMs, Mp4AudioTrackInfo* audio,
                                      DurationPair* run) const {
    AudioKind kind = AudioKindOf(header_.audioCodec);
    uint32_t rate = header_.audioSampleRate != 0 ? header_.audioSampleRate : kDefaultAudioRate;
    audio->channels = header_.audioChannels;
    if (kind == AUDIO_MPEG && mpegAudio_.sampleRate != 0) {
        // The first frame's header tells what the frames are.
        rate = mpegAudio_.sampleRate;
        audio->channels = mpegAudio_.channels;
    }
    uint64_t audioMs = 0;
    audio->audioCodec = header_.audioCodec;
    audio->sampleRate = rate;
    audio->bitRate = kind == AUDIO_MPEG && mpegAudio_.sampleRate != 0 ? mpegAudio_.bitRate : header_.audioBitRate;
    audio->trackId = hasVideo ? 2 : 1;
    audio->chunkCount = audioOffsets_.count();
    audio->offsets = TableView{audioOffsets_.data(), audioOffsets_.count()};
    uint64_t count = audioCount_;
    // MPEG audio with a frame header: every frame lasts its header's samples.
    const uint32_t fixedSamples = kind == AUDIO_MPEG && !mpegFramesMerged_ ? mpegAudio_.samplesPerFrame : 0;
    const bool stamped = FrameTimed(kind) && fixedSamples == 0;
    if (stamped) {
        audioMs = audioRuns_.ClosedTotal();
        audio->stts = RunView{audioRuns_.pairs(), audioRuns_.pairCount(), rate, 1000};
        audio->sizes = TableView{audioSizes_.data(), audioSizes_.count()};
        audio->mediaDuration = 0;
        for (uint32_t i = 0; i < audioRuns_.pairCount(); ++i) {
            const DurationPair& p = audioRuns_.pairs()[i];
            audio->mediaDuration += uint64_t{p.count} * (uint64_t{p.delta} * rate / 1000);
        }
    } else {
        audioMs = kind == AUDIO_AMR ? count * kAmrFrameMs : count * (fixedSamples != 0 ? fixedSamples : 1) * 1000 / rate;
        // The audio track lasts as long as the video, when there is one.
        uint64_t limit = videoMs * rate / 1000;
        if (hasVideo && count > limit && fixedSamples == 0) count = limit;
        // G.711: a sample a byte; AMR-NB: a frame of 20 ms.
        uint64_t delta = kind == AUDIO_AMR ? uint64_t{rate} * kAmrFrameMs / 1000 : fixedSamples != 0 ? fixedSamples : 1;
        *run = DurationPair{static_cast<uint32_t>(count), static_cast<uint32_t>(delta)};
        audio->stts = RunView{run, 1, 1, 1};
        audio->mediaDuration = count * delta;
        if (kind == AUDIO_G711) {
            audio->samplesPerChunk = TableView{audioSizes_.data(), audioSizes_.count()};
            audio->constantSize = 1;
        } else if (audioSizesVary_) {
            audio->sizes = TableView{audioSizes_.data(), audioSizes_.count()};
        } else {
            audio->constantSize = lastAudioLength_;
        }
    }
    audio->sampleCount = static_cast<uint32_t>(stamped ? audioSizes_.count() : count);
    audio->trackDuration = audioMs * 90;
    if (hasVideo) audio->mediaDuration = videoMs * rate / 1000;
    return audioMs;
}

uint32_t Mp4Packer::EmitMoovBox(const Mp4MovieInfo& movie) {
    // A first size from the tables at a word or two an entry; the buffer
    // doubles while the tree does not fit. Sizes stay within 31 bits.
    constexpr uint64_t kMaxMoov = 0x7FFFFFFFu;
    uint64_t words = 1024 + 2 * uint64_t{videoDurations_.count()} +
                     2 * uint64_t{compositionRuns_.count()} + 2 * uint64_t{videoSizes_.count()} +
                     syncSamples_.count() + 2 * uint64_t{audioRuns_.pairCount()} +
                     2 * uint64_t{audioSizes_.count()};
    uint64_t capacity = std::min(words * 4, kMaxMoov);
    std::vector<uint8_t> buffer;
    for (;;) {
        try {
            buffer.assign(static_cast<size_t>(capacity), 0);
        } catch (const std::bad_alloc&) {
            return MUXORA_E_RESOURCE;
        }
        ByteWriter out(buffer.data(), buffer.size());
        WriteMoov(out, movie);
        if (out.ok()) return Emit(buffer.data(), static_cast<uint32_t>(out.size()));
        if (capacity == kMaxMoov) return MUXORA_E_RESOURCE;
        capacity = std::min(capacity * 2, kMaxMoov);
    }
}

uint32_t Mp4Packer::FinishOutput() {
    uint32_t rc = writeError_;
    if (started_) {
        uint32_t moovRc = EmitMoov();
        if (rc == MUXORA_OK) rc = moovRc;
    }
    if (out_.file().IsOpen()) {
        // A file with an ftyp but no sample keeps its moov size intact.
        if (!(started_ && mdatTotal_ == 0)) {
            uint8_t size[4];
            PutU32BE(size, mdatTotal_);
            if (out_.file().WriteAt(mdatSizeAt_, size, sizeof size) != MUXORA_OK) rc = MUXORA_E_FILE;
        }
        if (out_.file().Close() != MUXORA_OK) rc = MUXORA_E_FILE;
    }
    return rc;
}

void Mp4Packer::ResetOutput() {
    started_ = 0;
    bytesOut_ = mdatTotal_ = mdatSizeAt_ = 0;
    writeError_ = MUXORA_OK;
    sps_.length = sps_.count = 0;
    pps_.length = pps_.count = 0;
    mpeg4ConfigLength_ = 0;
    videoOffsets_.Clear();
    videoSizes_.Clear();
    videoStamps_.Clear();
    videoDurations_.Clear();
    compositionRuns_.Clear();
    syncSamples_.Clear();
    audioOffsets_.Clear();
    audioSizes_.Clear();
    videoTicks_ = 0;
    firstShownAt_ = 0;
    videoStartTicks_ = 0;
    firstAudioStamp_ = 0;
    videoIntervalMs_ = 0.0f;
    audioRuns_.Reset();
    lastAudioLength_ = 0;
    audioCount_ = 0;
    audioSizesVary_ = false;
    mpegAudio_ = MpegAudioHeader{};
    mpegFramesMerged_ = false;
    keySeen_ = 0;
}

uint32_t Mp4Packer::Stop() {
    state_ = STAGE_STOPPED;
    uint32_t rc = FinishOutput();
    ResetOutput();
    switch_.Clear();
    return rc;
}

}  // namespace muxora
