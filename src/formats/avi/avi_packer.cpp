#include "formats/avi/avi_packer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/debug_trace.h"
#include "core/media_header.h"

namespace muxora {
namespace {

constexpr float kDefaultIntervalMs = 40.0f;
// The frame intervals the headers state, 1000 frames a second to one an
// hour; a stream's rate outside them is taken as unknown.
constexpr float kMinIntervalMs = 1.0f;
constexpr float kMaxIntervalMs = 3600000.0f;
constexpr float kDefaultFrameRate = 25.0f;
constexpr uint32_t kVideoBufferSize = 0x100000;
constexpr uint32_t kAudioBufferSize = 12288;
constexpr uint32_t kMpegSamplesPerFrame = 1152;
constexpr uint32_t kAacSamplesPerFrame = 1024;
constexpr uint32_t kG711Rate = 8000;
// MPEG1WAVEFORMAT fwHeadLayer by layer; MPEGLAYER3WAVEFORMAT's fields.
constexpr uint32_t kHeadLayers[4] = {0, 1, 2, 4};
constexpr uint32_t MPEGLAYER3_ID_MPEG = 1;
constexpr uint32_t MPEGLAYER3_FLAG_PADDING_OFF = 2;
constexpr uint32_t kVideoChunk = RiffCode("00dc");
constexpr uint32_t kAudioChunk = RiffCode("01wb");

uint32_t HandlerOf(uint32_t videoCodec) { return FourccOfVideoCodec(videoCodec, TAG_AVI); }

// dwScale and dwRate of the video stream for a frame rate r: whole rates
// as r/1, others in millionths.
void VideoRate(float r, uint32_t* scale, uint32_t* rate) {
    double whole = std::trunc(static_cast<double>(r));
    if (static_cast<double>(r) - whole < 0.0001) {
        *scale = 1;
        *rate = static_cast<uint32_t>(whole);
    } else {
        *scale = 1000000;
        *rate = static_cast<uint32_t>(std::trunc(static_cast<double>(r) * 1000000.0));
    }
}

uint32_t AtLeastOne(uint32_t v) { return v == 0 ? 1 : v; }

}  // namespace

AviPacker::~AviPacker() {
    Stop();
    Release();
}

uint32_t AviPacker::Init() {
    Release();
    buffer_ = static_cast<uint8_t*>(std::malloc(packSize_));
    index_ = static_cast<uint8_t*>(std::malloc(kIndexInitialBytes));
    if (buffer_ == nullptr || index_ == nullptr) {
        Release();
        return MUXORA_E_RESOURCE;
    }
    bufferCapacity_ = packSize_;
    indexCapacity_ = kIndexInitialBytes;
    return MUXORA_OK;
}

uint32_t AviPacker::Release() {
    std::free(buffer_);
    std::free(index_);
    buffer_ = index_ = nullptr;
    bufferCapacity_ = indexCapacity_ = 0;
    indexFill_ = kChunkHeaderSize;
    return MUXORA_OK;
}

uint32_t AviPacker::SetMediaInfo(const void* header, uint32_t packSize) {
    if (header == nullptr) return MUXORA_E_PARA;
    if (HasMagic(header, kMagicLegacyDevice) || HasMagic(header, kMagicLegacyMpeg4G711)) {
        TakeLegacyHeader(header, &header_);
    } else {
        header_ = ReadMediaInfoHeader(header);
    }
    header_.systemFormat = SF_AVI;
    if (header_.videoCodec == VC_DEVICE) header_.videoCodec = VC_H264;
    if (HandlerOf(header_.videoCodec) == 0) return MUXORA_E_PARA;
    switch (header_.audioCodec) {
        case AC_MPEG: audio_ = AUDIO_MPEG; break;
        case AC_G711U:
        case AC_G711A: audio_ = AUDIO_G711; break;
        case AC_AAC: audio_ = AUDIO_AAC; break;
        default: audio_ = AUDIO_NONE; break;
    }
    PutU16BE(audioConfig_, AacAudioSpecificConfig(header_.audioSampleRate, header_.audioChannels));
    if (packSize >= kMinPackSize && packSize <= kMaxPackSize) {
        packSize_ = packSize;
        return Init();
    }
    packSize_ = kDefaultPackSize;
    return MUXORA_OK;
}

bool AviPacker::CarriesAudio(uint32_t audioCodec) {
    return audioCodec == AC_MPEG || audioCodec == AC_G711U || audioCodec == AC_G711A || audioCodec == AC_AAC;
}

uint32_t AviPacker::OpenTargetFile(const char* path) {
    if (path == nullptr) return MUXORA_E_PARA;
    size_t length = strnlen(path, kMaxSwitchPath);
    if (length >= kMaxSwitchPath) return MUXORA_E_OVERFLOW;
    Stop();
    if (file().Create(path) != MUXORA_OK) {
        Stop();
        return MUXORA_E_FILE;
    }
    std::memcpy(basePath_, path, length + 1);
    autoCutCount_ = 0;
    state_ = STAGE_RUNNING;
    return MUXORA_OK;
}

uint32_t AviPacker::InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) {
    if (state_ == STAGE_STOPPED) return MUXORA_E_STOP;
    if (data == nullptr || info == nullptr || buffer_ == nullptr) return MUXORA_E_PARA;
    uint32_t type = info->frameType;
    if (type < FRAME_I || type > FRAME_AUDIO) {
        DebugTrace("trctest: unsupported packet type !\n");
        return MUXORA_E_SUPPORT;
    }
    // A switch that could not open its file is told once; writing goes on.
    // A file whose write failed takes no more frames, but a switch leaves
    // it for a new one all the same.
    uint32_t switchRc = type == FRAME_I ? TakeKeyFrame(info) : MUXORA_OK;
    if (writeError_ != MUXORA_OK) return writeError_;
    if (type == FRAME_AUDIO && audio_ == AUDIO_NONE) return switchRc;  // no audio stream
    if (ChunkExtent(length) > limits_.hardMovi - kListHeaderSize) return MUXORA_E_OVERFLOW;
    if (moviSize_ + ChunkExtent(length) > limits_.hardMovi || indexEntries() >= limits_.maxIndexEntries) {
        // No key frame came in time: the file ends here all the same.
        uint32_t rc = AutoCut();
        if (rc != MUXORA_OK) return rc;
    }
    uint32_t rc = WriteHeaderAreaOnce();
    if (rc != MUXORA_OK) return rc;
    bool video = type != FRAME_AUDIO;
    uint32_t code = video ? kVideoChunk : kAudioChunk;
    uint32_t offset = static_cast<uint32_t>(moviSize_ - kChunkHeaderSize);
    if (!AddIndexEntry(code, type == FRAME_P || type == FRAME_B ? 0 : AVIIF_KEYFRAME, offset, length)) {
        return MUXORA_E_RESOURCE;
    }
    rc = WriteChunk(code, data, length);
    if (video) {
        ++videoFrames_;
    } else {
        if (audioChunks_ == 0 && audio_ == AUDIO_MPEG) TakeMpegAudioHeader(data, length);
        ++audioChunks_;
        audioBytes_ += length;
    }
    return rc != MUXORA_OK ? rc : switchRc;
}

bool AviPacker::WritesTo(const char* path) const {
    return files_[0].Names(path) || files_[1].Names(path);
}

int AviPacker::WriteFailureCause() const {
    const int cause = files_[0].failureCause();
    return cause != 0 ? cause : files_[1].failureCause();
}

// At a key frame: its picture values when it is the first, then a pending
// switch, or an automatic cut past the soft limits.
uint32_t AviPacker::TakeKeyFrame(FrameInfo* info) {
    uint32_t rc = MUXORA_OK;
    char path[kMaxSwitchPath];
    if (TakeSwitch(path)) {
        rc = CutAt(path, false);
    } else if (moviSize_ >= limits_.softMovi ||
               uint64_t{indexEntries()} * 10 >= uint64_t{limits_.maxIndexEntries} * 9) {
        rc = AutoCut();
    }
    if (!keySeen_) {
        float interval = info->frameInterval;
        if (interval == 0.0f || std::isnan(interval)) info->frameInterval = interval = kDefaultIntervalMs;
        // dwRate in millionths and microSecPerFrame hold 1 ms to an hour.
        if (!(interval >= kMinIntervalMs && interval <= kMaxIntervalMs)) interval = kDefaultIntervalMs;
        frameRate_ = 1000.0f / interval;
        width_ = info->width;
        height_ = info->height;
        keySeen_ = true;
    }
    return rc;
}

uint32_t AviPacker::AutoCut() {
    char path[kMaxSwitchPath];
    if (!file().IsOpen()) {
        ResetRecording();  // without a file the counts start again
        return MUXORA_OK;
    }
    if (!AutoSwitchPath(basePath_, autoCutCount_ + 1, path, sizeof path)) return MUXORA_E_OVERFLOW;
    ++autoCutCount_;
    return CutAt(path, true);
}

// Opens the next file first, so that a path that cannot be created leaves
// the current file as it is; then finishes the current file.
uint32_t AviPacker::CutAt(const char* path, bool automatic) {
    TargetFile& next = files_[1 - current_];
    if (next.Create(path) != MUXORA_OK) {
        if (automatic) return MUXORA_E_FILE;
        // Asked for by a switch: the frame goes on in the current file, and
        // the failure is told apart from the frame's.
        NoteSwitchFailure(MUXORA_E_FILE);
        return MUXORA_OK;
    }
    uint32_t rc = FinishFile(file());
    current_ = 1 - current_;
    writeError_ = MUXORA_OK;  // the failure was the finished file's
    ResetRecording();
    if (!automatic) {
        std::memcpy(basePath_, path, strnlen(path, kMaxSwitchPath - 1) + 1);
        autoCutCount_ = 0;
    }
    return rc;
}

uint32_t AviPacker::Write(const uint8_t* data, uint32_t length) {
    uint32_t rc = file().Write(data, length);
    if (rc != MUXORA_OK && writeError_ == MUXORA_OK) writeError_ = rc;
    return rc;
}

AviHeaderArea AviPacker::HeaderArea() const {
    AviHeaderArea area;
    bool hasIndex = indexFill_ > kChunkHeaderSize;
    uint64_t riff = kAviHeaderAreaSize - kChunkHeaderSize + moviSize_ + (hasIndex ? indexFill_ : 0);
    area.riffSize = static_cast<uint32_t>(riff);
    float r = frameRate_;
    if (r > -0.000001f && r < 0.000001f) r = kDefaultFrameRate;
    uint32_t handler = HandlerOf(header_.videoCodec);

    AviMainHeader& main = area.main;
    main.microSecPerFrame = static_cast<uint32_t>(1000000.0 / static_cast<double>(r));
    main.flags = AVIF_HASINDEX | AVIF_ISINTERLEAVED | AVIF_TRUSTCKTYPE;
    main.totalFrames = videoFrames_;
    main.streams = audio_ == AUDIO_NONE ? 1 : 2;
    main.suggestedBufferSize = packSize_;
    main.width = width_;
    main.height = height_;

    AviStreamHeader& video = area.video;
    video.type = RiffCode("vids");
    video.handler = handler;
    VideoRate(r, &video.scale, &video.rate);
    video.length = videoFrames_;
    video.suggestedBufferSize = kVideoBufferSize;
    video.frame[2] = static_cast<int32_t>(width_);
    video.frame[3] = static_cast<int32_t>(height_);

    BitmapInfoHeader& bitmap = area.bitmap;
    bitmap.width = static_cast<int32_t>(width_);
    bitmap.height = static_cast<int32_t>(height_);
    bitmap.bitCount = 24;
    bitmap.compression = handler;
    bitmap.sizeImage = width_ * height_ * 3;

    if (audio_ == AUDIO_NONE) return area;
    area.hasAudio = true;
    AviStreamHeader& audio = area.audio;
    WaveFormat& wave = area.wave;
    audio.type = RiffCode("auds");
    audio.suggestedBufferSize = kAudioBufferSize;
    audio.quality = 0xFFFFFFFFu;
    audio.length = audioChunks_;
    wave.channels = header_.audioChannels;
    wave.samplesPerSec = header_.audioSampleRate;
    wave.bitsPerSample = header_.audioBitsPerSample;
    if (audio_ == AUDIO_MPEG) DescribeMpegAudio(&audio, &wave);
    if (audio_ == AUDIO_G711) DescribeG711Audio(&audio, &wave);
    if (audio_ == AUDIO_AAC) DescribeAacAudio(&audio, &wave);
    audio.handler = wave.formatTag;
    return area;
}

// MPEGLAYER3WAVEFORMAT's fields behind cbSize: wID, fdwFlags, nBlockSize
// (the first frame's length), nFramesPerBlock, nCodecDelay (not known).
void AviPacker::TakeMpegAudioHeader(const uint8_t* data, uint32_t length) {
    if (!ReadMpegAudioHeader(data, length, &mpegAudio_)) mpegAudio_ = MpegAudioHeader{};
    ByteWriter out(mpegLayer3_, sizeof mpegLayer3_);
    out.U16LE(MPEGLAYER3_ID_MPEG);
    out.U32LE(MPEGLAYER3_FLAG_PADDING_OFF);
    out.U16LE(mpegAudio_.frameLength);
    out.U16LE(1);
    out.U16LE(0);
}

// One frame a chunk, timed by the frame's samples: dwScale and nBlockAlign
// the samples of a frame (1152; 576 for layer III below 32 kHz; 384 for
// layer I), dwRate the sample rate, dwSampleSize 0. Rate, channels and bit
// rate come from the first frame's header where it has one.
void AviPacker::DescribeMpegAudio(AviStreamHeader* audio, WaveFormat* wave) const {
    const MpegAudioHeader& h = mpegAudio_;
    const bool known = h.samplesPerFrame != 0;
    const uint32_t samples = known ? h.samplesPerFrame : kMpegSamplesPerFrame;
    const uint32_t bitRate = known ? h.bitRate : header_.audioBitRate;
    if (known) {
        wave->samplesPerSec = h.sampleRate;
        wave->channels = h.channels;
    }
    audio->scale = samples;
    audio->rate = wave->samplesPerSec;
    wave->avgBytesPerSec = bitRate / 8;
    wave->blockAlign = samples;
    if (known && h.layer == 3) {
        wave->formatTag = WAVE_FORMAT_MPEGLAYER3;
        wave->bitsPerSample = 0;
        wave->extended = true;
        wave->extra = mpegLayer3_;
        wave->extraLength = sizeof mpegLayer3_;
        return;
    }
    wave->formatTag = WAVE_FORMAT_MPEG;
    wave->mpeg = true;
    wave->headLayer = known ? kHeadLayers[h.layer] : 2;
    wave->headBitrate = bitRate;
    wave->headMode = wave->channels > 1 ? 1 : 8;
    wave->headEmphasis = 1;
    wave->headFlags = 0x10;
}

// A byte a sample and channel: readers time each chunk by its length.
void AviPacker::DescribeG711Audio(AviStreamHeader* audio, WaveFormat* wave) const {
    uint32_t channels = AtLeastOne(header_.audioChannels);
    uint32_t rate = header_.audioSampleRate != 0 ? header_.audioSampleRate : kG711Rate;
    wave->formatTag = FormatTagOfAudioCodec(header_.audioCodec, TAG_AVI);
    audio->scale = 1;
    audio->rate = rate;
    audio->sampleSize = channels;
    audio->length = static_cast<uint32_t>(audioBytes_ / channels);
    wave->channels = channels;
    wave->samplesPerSec = rate;
    wave->avgBytesPerSec = rate * channels;
    wave->blockAlign = channels;
    wave->bitsPerSample = 8;
}

// Raw AAC, a frame of 1024 samples a chunk, with its AudioSpecificConfig.
void AviPacker::DescribeAacAudio(AviStreamHeader* audio, WaveFormat* wave) const {
    wave->formatTag = FormatTagOfAudioCodec(AC_AAC, TAG_AVI);
    wave->channels = AtLeastOne(header_.audioChannels);
    audio->scale = kAacSamplesPerFrame;
    audio->rate = wave->samplesPerSec;
    wave->avgBytesPerSec = header_.audioBitRate / 8;
    wave->blockAlign = kAacSamplesPerFrame;
    wave->bitsPerSample = 16;
    wave->extended = true;
    wave->extra = audioConfig_;
    wave->extraLength = sizeof audioConfig_;
}

uint32_t AviPacker::WriteHeaderAreaOnce() {
    if (headerWritten_) return MUXORA_OK;
    headerWritten_ = true;
    if (!file().IsOpen()) return MUXORA_OK;
    ByteWriter out(buffer_, bufferCapacity_);
    WriteHeaderArea(out, HeaderArea());
    WriteMoviListHeader(out, static_cast<uint32_t>(moviSize_));
    if (!out.ok()) return MUXORA_E_RESOURCE;
    return Write(buffer_, static_cast<uint32_t>(out.size()));
}

// One write per chunk when it fits the output buffer; a larger frame goes
// out behind its header in a second write.
uint32_t AviPacker::WriteChunk(uint32_t code, const uint8_t* data, uint32_t length) {
    uint32_t pad = length & 1u;
    moviSize_ += ChunkExtent(length);
    if (!file().IsOpen()) return MUXORA_OK;
    PutU32LE(buffer_, code);
    PutU32LE(buffer_ + 4, length);
    if (uint64_t{kChunkHeaderSize} + length + pad <= bufferCapacity_) {
        if (length != 0) std::memcpy(buffer_ + kChunkHeaderSize, data, length);
        if (pad) buffer_[kChunkHeaderSize + length] = 0;
        return Write(buffer_, kChunkHeaderSize + length + pad);
    }
    static constexpr uint8_t kPad[1] = {0};
    uint32_t rc = Write(buffer_, kChunkHeaderSize);
    if (rc == MUXORA_OK) rc = Write(data, length);
    if (rc == MUXORA_OK && pad) rc = Write(kPad, 1);
    return rc;
}

bool AviPacker::AddIndexEntry(uint32_t code, uint32_t flags, uint32_t offset, uint32_t length) {
    if (index_ == nullptr) return false;
    if (indexCapacity_ - indexFill_ < kIndexEntrySize) {
        if (indexCapacity_ + kIndexStepBytes > kIndexMaxBytes) return false;
        void* grown = std::realloc(index_, indexCapacity_ + kIndexStepBytes);
        if (grown == nullptr) return false;
        index_ = static_cast<uint8_t*>(grown);
        indexCapacity_ += kIndexStepBytes;
    }
    uint8_t entry[kIndexEntrySize];
    WriteIndexEntry(entry, AviIndexEntry{code, flags, offset, length});
    std::memcpy(index_ + indexFill_, entry, kIndexEntrySize);
    indexFill_ += kIndexEntrySize;
    return true;
}

// Appends idx1 (when a frame came), writes the header area and the movi
// list header again over the first bytes, and closes the file.
uint32_t AviPacker::FinishFile(TargetFile& target) {
    if (!target.IsOpen()) return MUXORA_OK;
    uint32_t rc = MUXORA_OK;
    if (indexFill_ > kChunkHeaderSize) {
        PutU32LE(index_, RiffCode("idx1"));
        PutU32LE(index_ + 4, indexFill_ - kChunkHeaderSize);
        rc = target.Write(index_, indexFill_);
    }
    ByteWriter out(buffer_, bufferCapacity_);
    WriteHeaderArea(out, HeaderArea());
    WriteMoviListHeader(out, static_cast<uint32_t>(moviSize_));
    if (!out.ok()) {
        if (rc == MUXORA_OK) rc = MUXORA_E_RESOURCE;
    } else {
        uint32_t header = target.WriteAt(0, buffer_, static_cast<uint32_t>(out.size()));
        if (rc == MUXORA_OK) rc = header;
    }
    uint32_t closed = target.Close();
    return rc != MUXORA_OK ? rc : closed;
}

void AviPacker::ResetRecording() {
    moviSize_ = kListHeaderSize;
    indexFill_ = kChunkHeaderSize;
    videoFrames_ = audioChunks_ = 0;
    audioBytes_ = 0;
    headerWritten_ = false;
    keySeen_ = false;
}

uint32_t AviPacker::Stop() {
    state_ = STAGE_STOPPED;
    uint32_t rc = writeError_;
    if (file().IsOpen()) {
        uint32_t finish = FinishFile(file());
        if (rc == MUXORA_OK) rc = finish;
    }
    files_[1 - current_].Close();
    writeError_ = MUXORA_OK;
    switch_.Clear();
    packSize_ = kDefaultPackSize;
    ResetRecording();
    return rc;
}

}  // namespace muxora
