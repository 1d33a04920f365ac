#include "formats/asf/asf_packer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "codec/audio_headers.h"
#include "codec/h264_analysis.h"
#include "core/decode_clock.h"
#include "core/media_header.h"

namespace muxora {

using namespace asf;

namespace {

constexpr uint32_t kVideoCodecs[] = {VC_DEVICE, VC_H264, VC_MPEG4, VC_MJPEG, VC_MPEG2};
constexpr uint32_t kAudioCodecs[] = {AC_G711U, AC_G711A, AC_G722, AC_AAC, AC_MPEG};
// MPEG1WAVEFORMAT fwHeadLayer by layer.
constexpr uint32_t kHeadLayers[4] = {0, 1, 2, 4};
constexpr uint32_t kAacSamplesPerFrame = 1024;

template <size_t N>
bool Contains(const uint32_t (&codes)[N], uint32_t code) {
    return std::find(codes, codes + N, code) != codes + N;
}

// Sample rates and sample sizes where the header leaves them out.
struct AudioDefaults {
    uint32_t audioCodec;
    uint32_t sampleRate;
    uint32_t bitsPerSample;
};
constexpr AudioDefaults kAudioDefaults[] = {
    {AC_G711U, 8000, 8},
    {AC_G711A, 8000, 8},
    {AC_G722, 16000, 8},
    {AC_AAC, 8000, 16},
    {AC_MPEG, 44100, 16},
};

// Coded frames: each one media object, timed by its samples.
bool IsCoded(uint32_t audioCodec) { return audioCodec == AC_AAC || audioCodec == AC_MPEG; }

AudioDefaults DefaultsOf(uint32_t audioCodec) {
    for (const AudioDefaults& d : kAudioDefaults) {
        if (d.audioCodec == audioCodec) return d;
    }
    return {audioCodec, 8000, 8};
}

uint32_t HeldToU32(double v) {
    // Written as a negation so that NaN also becomes 0; casting NaN or an out-of-range double to
    // an integer is undefined.
    if (!(v > 0)) return 0;
    return v >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(v);
}

uint32_t HeldToU32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

uint32_t HeldToU16(double v) {
    if (!(v > 0)) return 0;
    return v >= 65535.0 ? 0xFFFFu : static_cast<uint32_t>(v);
}

// A frame interval from a source: a finite positive number or 0.
double IntervalMs(float frameInterval) {
    return std::isfinite(frameInterval) && frameInterval > 0 ? frameInterval : 0.0;
}

}  // namespace

bool AsfPacker::CarriesAudio(uint32_t audioCodec) { return Contains(kAudioCodecs, audioCodec); }

// The packets' buffer is allocated by SetMediaInfo, in whole packets.
AsfPacker::AsfPacker() : PackerBase(0) {
    header_ = NewMediaInfoHeader();
    header_.systemFormat = SF_ASF;
}

AsfPacker::~AsfPacker() {
    // Stop comes first because it may still have to close a packet that lives in the buffer
    // Release frees.
    Stop();
    Release();
}

uint32_t AsfPacker::Release() {
    PackerBase::Release();
    packetBuffer_.reset();
    packet_ = nullptr;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<IndexEntry>().swap(index_);
    return MUXORA_OK;
}

uint32_t AsfPacker::SetMediaInfo(const void* header, uint32_t packSize) {
    if (header == nullptr) return MUXORA_E_PARA;
    header_ = ReadMediaInfoHeader(header);
    header_.systemFormat = SF_ASF;
    uint32_t size = packSize >= 1024 && packSize <= 8192 ? packSize : kDefaultPacketSize;
    // A packet being filled keeps the size it was opened with.
    if (packet_ == nullptr && (packetBuffer_ == nullptr || packetSize_ != size)) {
        packetBuffer_.reset(new (std::nothrow) uint8_t[size]);
        if (packetBuffer_ == nullptr) {
            Release();
            return MUXORA_E_RESOURCE;
        }
        packetSize_ = size;
    }
    PutU16BE(audioConfig_, AacAudioSpecificConfig(header_.audioSampleRate, header_.audioChannels));
    videoStream_ = Contains(kVideoCodecs, header_.videoCodec) ? 1 : 0;
    audioStream_ = CarriesAudio(header_.audioCodec) ? videoStream_ + 1 : 0;
    return MUXORA_OK;
}

uint32_t AsfPacker::OpenTargetFile(const char* path) {
    if (path == nullptr || path[0] == '\0') return MUXORA_E_PARA;
    if (videoStream_ == 0 && audioStream_ == 0) {
        Stop();
        return MUXORA_E_PARA;
    }
    if (uint32_t rc = CreateTargetFile(path)) return rc;
    state_ = STAGE_RUNNING;
    return MUXORA_OK;
}

uint32_t AsfPacker::InputFrame(const uint8_t* data, uint32_t length, FrameInfo* info) {
    if (state_ == STAGE_STOPPED) return MUXORA_E_STOP;
    if (data == nullptr || length == 0 || info == nullptr) return MUXORA_E_PARA;
    const FrameInfo& f = *info;
    if (f.frameType < FRAME_I || f.frameType > FRAME_AUDIO) return MUXORA_E_SUPPORT;
    if (packetBuffer_ == nullptr) return MUXORA_E_PRECONDITION;
    // Files change at key frames; without video, at any audio frame. A file
    // whose write failed takes no more frames, but a switch leaves it for a
    // new one all the same.
    uint32_t switchResult = MUXORA_OK;
    if (f.frameType == FRAME_I || (videoStream_ == 0 && f.frameType == FRAME_AUDIO)) {
        switchResult = SwitchFileIfPending();
        if (state_ == STAGE_STOPPED) return switchResult;
    }
    if (writeError_ != MUXORA_OK) return writeError_;
    if (f.frameType == FRAME_I && !sizeTaken_) {
        width_ = f.width;
        height_ = f.height;
        sizeTaken_ = true;
    }
    uint32_t rc = f.frameType == FRAME_AUDIO ? PackAudio(data, length, f)
                                             : PackVideo(data, length, f);
    return rc != MUXORA_OK ? rc : switchResult;
}

uint32_t AsfPacker::SwitchFileIfPending() {
    char path[kMaxSwitchPath];
    if (!TakeSwitch(path)) return MUXORA_OK;
    // A path that cannot be created leaves the current file going; the
    // failure is told apart from the frame's.
    {
        TargetFile trial;
        if (trial.Create(path) != MUXORA_OK) {
            NoteSwitchFailure(MUXORA_E_FILE);
            return MUXORA_OK;
        }
    }
    uint32_t rc = FinishOutput();
    ResetStreamState();
    // The frame that switches is the first of the new file.
    if (out_.file().Create(path) != MUXORA_OK) {
        state_ = STAGE_STOPPED;
        return MUXORA_E_FILE;
    }
    return rc;
}

void AsfPacker::NoteWrite(uint32_t rc) {
    // Keeps the first failure; passing MUXORA_OK changes nothing, so callers can hand in results
    // unchecked.
    if (writeError_ == MUXORA_OK) writeError_ = rc;
}

void AsfPacker::AdvanceClock(StreamClock* clock, uint32_t stamp) {
    // Differences of 32-bit stamps, so that a wrap of the millisecond
    // counter does not jump.
    if (!clock->started) {
        // The signed difference lets a stream start before the base: with base 1000, a first stamp
        // of 960 gives -40.
        clock->frameMs = static_cast<int32_t>(stamp - baseStamp_);
        clock->started = true;
    } else {
        // Unsigned subtraction wraps: from 0xFFFFFFF0 to 0x00000018 the clock moves on by 40 ms.
        clock->frameMs += static_cast<int32_t>(stamp - clock->lastStamp);
    }
    clock->lastStamp = stamp;
}

uint32_t AsfPacker::PresentationMs(double frameMs) const { return HeldToU32(frameMs + kPrerollMs); }

uint32_t AsfPacker::BeginHeaderBlockIfDue(uint32_t stamp) {
    // The first packed frame of either stream sets the zero point of both clocks, which keeps
    // audio and video in step.
    if (!haveBase_) {
        baseStamp_ = stamp;
        haveBase_ = true;
    }
    if (headerBuilt_) return MUXORA_OK;
    HeaderBlock block = HeaderBlockFields(false);
    ByteWriter w(headerBlock_, sizeof headerBlock_);
    WriteHeaderBlock(w, block);
    headerLength_ = static_cast<uint32_t>(w.size());
    // The Data Object starts right behind the Header Object; FinishFile measures the data size
    // from here.
    dataOffset_ = HeaderObjectSize(block);
    headerBuilt_ = true;
    out_.emitter().SetHeaderRecord(headerBlock_, headerLength_);
    uint32_t rc = out_.file().Write(headerBlock_, headerLength_);
    NoteWrite(rc);
    return rc;
}

HeaderBlock AsfPacker::HeaderBlockFields(bool final) const {
    HeaderBlock b;
    uint32_t duration = final ? DurationMs() : 0;
    bool hasAudio = audioStream_ != 0;
    b.hasAudio = hasAudio;
    b.hasVideo = videoStream_ != 0;
    b.file.prerollMs = kPrerollMs;
    b.file.playDuration = (uint64_t{duration} + kPrerollMs) * kTicksPerMs;
    b.file.sendDuration = uint64_t{duration} * kTicksPerMs;
    b.file.flags = final ? kFlagSeekable : kFlagBroadcast;
    b.file.minPacketSize = packetSize_;
    b.file.maxPacketSize = packetSize_;
    b.file.maxBitrate =
        HeldToU32(uint64_t{bitRateWord_} + (hasAudio ? header_.audioBitRate : 0) + 1);
    if (hasAudio) {
        StreamProperties& a = b.audio;
        a.kind = STREAM_AUDIO;
        a.streamNumber = audioStream_;
        a.wave = AudioFormat();
        // Span 1: no scrambling, chunks of one block.
        a.spreadSpan = 1;
        a.virtualPacketLength = a.wave.blockAlign;
        a.virtualChunkLength = a.wave.blockAlign;
    }
    if (b.hasVideo) {
        StreamProperties& v = b.video;
        v.kind = STREAM_VIDEO;
        v.streamNumber = videoStream_;
        v.width = width_;
        v.height = height_;
        v.compression = FourccOfVideoCodec(header_.videoCodec, TAG_ASF);
    }
    b.data.totalPackets = final ? dataPackets_ : 0;
    b.file.dataPackets = b.data.totalPackets;
    b.file.fileSize = HeaderObjectSize(b) + kDataObjectHeaderSize;
    return b;
}

uint32_t AsfPacker::PackVideo(const uint8_t* data, uint32_t length, const FrameInfo& f) {
    if (videoStream_ == 0) return MUXORA_OK;
    if (uint32_t rc = BeginHeaderBlockIfDue(f.timeStamp)) return rc;
    AdvanceClock(&video_, f.timeStamp);
    double interval = IntervalMs(f.frameInterval);
    // The reorder depth an H.264 key frame's SPS states, taken as found.
    if (f.frameType == FRAME_I && header_.videoCodec == VC_H264) {
        const int32_t stated = H264ReorderDepthOf(data, length);
        if (stated > 0) {
            statedReorder_ = true;
            if (decode_.started()) decode_.RaiseDepth(static_cast<uint32_t>(stated));
        }
    }
    const int64_t payloadMs = VideoPayloadMs(video_.frameMs, interval);
    sendTimeMs_ = HeldToU32(static_cast<double>(payloadMs));
    sendDurationMs_ = HeldToU16(interval);
    PayloadHeader payload;
    payload.streamNumber = videoStream_;
    payload.keyFrame = f.frameType == FRAME_I;
    payload.mediaObjectNumber = ++videoObject_;
    payload.mediaObjectSize = length;
    payload.presentationMs = PresentationMs(static_cast<double>(payloadMs));
    ObjectSpan span;
    WriteMediaObject(data, length, 1, payload, &span);
    video_.endMs = std::max(video_.endMs, static_cast<double>(video_.frameMs) + interval);
    if (payload.keyFrame && out_.file().IsOpen()) {
        if (uint32_t rc = AddKeyFrame(payload.presentationMs, span)) return rc;
    }
    return writeError_;
}

// The one time a payload carries, which readers take for the time the
// frame decodes at: its presentation time while the stream shows no
// reorder; with B frames, times in decode order a frame interval apart,
// drawn to the decode clock (the i-th smallest presentation time) so that
// they neither run ahead of the pictures nor fall behind them. Reorder
// shows by a picture shown before one decoded earlier, or, at the start,
// by a picture shown a few intervals ahead (the B frames between come
// next); a longer step is a gap in the pictures.
int64_t AsfPacker::VideoPayloadMs(int64_t shownMs, double intervalMs) {
    const int64_t interval = intervalMs >= 1.0 ? static_cast<int64_t>(intervalMs) : kDefaultIntervalMs;
    const int64_t decode = decode_.Next(shownMs, interval, 0);
    if (haveVideoTime_ && !reordered_) {
        const int64_t ahead = shownMs - highestShownMs_;
        reordered_ = ahead < 0 || (videoFrames_ < kReorderStartFrames && 2 * ahead > 3 * interval &&
                                   2 * ahead <= (2 * kMaxLeadFrames + 1) * interval);
    }
    reordered_ = reordered_ || (statedReorder_ && haveVideoTime_);
    int64_t t = shownMs;
    if (reordered_) {
        const int64_t lead = int64_t{decode_.depth()} * interval;
        t = std::max({lastVideoMs_ + 1, decode, std::min(lastVideoMs_ + interval, decode + lead)});
    }
    highestShownMs_ = haveVideoTime_ ? std::max(highestShownMs_, shownMs) : shownMs;
    lastVideoMs_ = t;
    haveVideoTime_ = true;
    ++videoFrames_;
    return t;
}

WaveFormat AsfPacker::AudioFormat() const {
    AudioDefaults d = DefaultsOf(header_.audioCodec);
    WaveFormat w;
    w.formatTag = FormatTagOfAudioCodec(header_.audioCodec, TAG_ASF);
    w.channels = std::max<uint32_t>(header_.audioChannels, 1);
    w.bitsPerSample = header_.audioBitsPerSample != 0 ? header_.audioBitsPerSample : d.bitsPerSample;
    w.samplesPerSec = header_.audioSampleRate != 0 ? header_.audioSampleRate : d.sampleRate;
    w.extended = true;
    if (header_.audioCodec == AC_MPEG) {
        // MPEG1WAVEFORMAT; the first frame's header tells what the frames
        // are, in the header block written again at the end.
        const MpegAudioHeader& h = mpegAudio_;
        const bool known = h.samplesPerFrame != 0;
        if (known) {
            w.samplesPerSec = h.sampleRate;
            w.channels = h.channels;
        }
        const uint32_t bitRate = known ? h.bitRate : header_.audioBitRate;
        w.mpeg = true;
        w.blockAlign = 1;
        w.avgBytesPerSec = bitRate / 8;
        w.headLayer = known ? kHeadLayers[h.layer] : 2;
        w.headBitrate = bitRate;
        w.headMode = w.channels > 1 ? 1 : 8;
        w.headEmphasis = 1;
        w.headFlags = 0x10;
        return w;
    }
    if (header_.audioCodec == AC_AAC) {
        // Raw frames, one a media object, with the AudioSpecificConfig.
        w.blockAlign = 1;
        w.avgBytesPerSec = header_.audioBitRate / 8;
        w.extra = audioConfig_;
        w.extraLength = sizeof audioConfig_;
        return w;
    }
    // One block is one sample of all channels, at least a byte.
    w.blockAlign = w.channels * std::max<uint32_t>(w.bitsPerSample / 8, 1);
    w.avgBytesPerSec = header_.audioBitRate != 0
                                  ? header_.audioBitRate / 8
                                  : HeldToU32(uint64_t{w.samplesPerSec} * w.blockAlign);
    return w;
}

double AsfPacker::AudioDurationMs(uint32_t length, float frameInterval) const {
    double interval = IntervalMs(frameInterval);
    if (interval > 0) return interval;
    if (header_.audioCodec == AC_AAC) return kAacSamplesPerFrame * 1000.0 / AudioFormat().samplesPerSec;
    if (header_.audioCodec == AC_MPEG && mpegAudio_.samplesPerFrame != 0) {
        return mpegAudio_.samplesPerFrame * 1000.0 / mpegAudio_.sampleRate;
    }
    uint32_t bytesPerSecond = AudioFormat().avgBytesPerSec;
    return bytesPerSecond > 0 ? length * 1000.0 / bytesPerSecond : 0.0;
}

uint32_t AsfPacker::PackAudio(const uint8_t* data, uint32_t length, const FrameInfo& f) {
    if (audioStream_ == 0) return MUXORA_OK;
    if (header_.audioCodec == AC_MPEG && !audioSeen_) {
        if (!ReadMpegAudioHeader(data, length, &mpegAudio_)) mpegAudio_ = MpegAudioHeader{};
        audioSeen_ = true;
    }
    if (uint32_t rc = BeginHeaderBlockIfDue(f.timeStamp)) return rc;
    AdvanceClock(&audio_, f.timeStamp);
    double duration = AudioDurationMs(length, f.frameInterval);
    // A piece never spans packets: it fits an empty packet's one payload.
    uint32_t pieceSize = std::min(packetSize_ - 1 - kPacketHeaderSize - kPayloadHeaderSize, length);
    sendTimeMs_ = HeldToU32(static_cast<double>(audio_.frameMs));
    sendDurationMs_ = HeldToU16(duration);
    PayloadHeader payload;
    payload.streamNumber = audioStream_;
    if (IsCoded(header_.audioCodec)) {
        // A coded frame stays one media object, in one payload where it fits.
        payload.mediaObjectNumber = ++audioObject_;
        payload.mediaObjectSize = length;
        payload.presentationMs = PresentationMs(static_cast<double>(audio_.frameMs));
        ObjectSpan span;
        WriteMediaObject(data, length, length <= pieceSize ? length : 1, payload, &span);
        audio_.endMs = std::max(audio_.endMs, static_cast<double>(audio_.frameMs) + duration);
        return writeError_;
    }
    for (uint32_t at = 0; at < length; at += pieceSize) {
        uint32_t piece = std::min(pieceSize, length - at);
        double pieceMs = static_cast<double>(audio_.frameMs) + duration * at / length;
        payload.mediaObjectNumber = ++audioObject_;
        payload.mediaObjectSize = piece;
        payload.presentationMs = PresentationMs(pieceMs);
        ObjectSpan span;
        WriteMediaObject(data + at, piece, piece, payload, &span);
    }
    audio_.endMs = std::max(audio_.endMs, static_cast<double>(audio_.frameMs) + duration);
    return writeError_;
}

void AsfPacker::OpenPacket() {
    packet_ = packetBuffer_.get();
    // The buffer is reused for every packet, so clearing it keeps old payload bytes out of the
    // padding.
    std::memset(packet_, 0, packetSize_);
    // The packet header and the payload flags byte.
    used_ = kPacketHeaderSize + 1;
    free_ = packetSize_ - used_;
    payloadCount_ = 0;
}

void AsfPacker::ClosePacket(uint32_t sendTimeMs, uint32_t durationMs) {
    PacketHeader h;
    h.paddingLength = packetSize_ - used_;
    // Packets leave in the order they are written: send times never go back.
    h.sendTimeMs = std::max(sendTimeMs, lastSendMs_);
    lastSendMs_ = h.sendTimeMs;
    h.durationMs = durationMs;
    h.payloadCount = payloadCount_;
    WritePacketHeader(packet_, h);
    ++dataPackets_;
    // Each packet is a record of its own; the file gathers them into
    // large writes.
    out_.emitter().Emit(packet_, packetSize_, OUTPUT_VIDEO);
    NoteWrite(out_.file().Write(packet_, packetSize_));
    packet_ = nullptr;
}

void AsfPacker::WriteMediaObject(const uint8_t* data, uint32_t length, uint32_t unit,
                                 PayloadHeader payload, ObjectSpan* span) {
    bool first = true;
    for (uint32_t at = 0; at < length;) {
        // A full packet is closed only when more bytes arrive, so the last one stays open for
        // FinishOutput. Until the close, dataPackets_ is the zero-based number of the open packet,
        // which is what the span records.
        if (packet_ != nullptr && free_ == 0) ClosePacket(sendTimeMs_, sendDurationMs_);
        if (packet_ == nullptr) OpenPacket();
        uint32_t room = free_ > kPayloadHeaderSize ? free_ - kPayloadHeaderSize : 0;
        uint32_t n = std::min(length - at, room);
        // Rounds down to whole units; for video the unit is 1 and nothing is lost.
        n -= n % unit;
        // Not even one unit fits, so the next pass closes this packet and opens an empty one. A
        // unit must fit an empty packet, or this loop would not end.
        if (n == 0) {
            free_ = 0;  // the rest is padding
            continue;
        }
        payload.offset = at;
        payload.length = n;
        ByteWriter w(packet_ + used_, kPayloadHeaderSize + n);
        WritePayloadHeader(w, payload);
        w.Bytes(data + at, n);
        used_ += kPayloadHeaderSize + n;
        free_ -= kPayloadHeaderSize + n;
        ++payloadCount_;
        if (first) span->firstPacket = dataPackets_;
        span->lastPacket = dataPackets_;
        first = false;
        at += n;
        if (free_ < kMinPayloadRoom || payloadCount_ == kMaxPayloadsPerPacket) free_ = 0;
    }
}

uint32_t AsfPacker::AddIndexEntriesBelow(uint64_t limitMs) {
    try {
        // The limit is exclusive, so a point exactly at a key frame's time is left for that key
        // frame. With key frames shown at 3000 and 5500, points 0 to 5000 lead to the first and
        // 6000 to the second.
        while (nextIndexMs_ < limitMs) {
            index_.push_back(lastKey_);
            maxPacketCount_ = std::max(maxPacketCount_, lastKey_.packetCount);
            nextIndexMs_ += kIndexIntervalMs;
        }
    } catch (const std::bad_alloc&) {
        return MUXORA_E_RESOURCE;
    }
    return MUXORA_OK;
}

uint32_t AsfPacker::AddKeyFrame(uint32_t presentationMs, const ObjectSpan& span) {
    IndexEntry entry;
    entry.packetNumber = HeldToU32(span.firstPacket);
    // A key frame in packets 7 to 9 counts 3; the count is held to 16 bits.
    entry.packetCount = static_cast<uint32_t>(std::min<uint64_t>(span.lastPacket - span.firstPacket + 1, 0xFFFF));
    // Points before the first key frame lead to it; each later point to
    // the latest key frame at or before it.
    if (!haveKey_) lastKey_ = entry;
    haveKey_ = true;
    // Runs before lastKey_ changes, so that the points up to this frame still get the previous key
    // frame.
    uint32_t rc = AddIndexEntriesBelow(presentationMs);
    lastKey_ = entry;
    return rc;
}

uint32_t AsfPacker::DurationMs() const { return HeldToU32(std::max(video_.endMs, audio_.endMs)); }

uint32_t AsfPacker::Stop() {
    state_ = STAGE_STOPPED;
    // A switch still pending must not carry over into the next run.
    switch_.Clear();
    // Has to precede the reset, because finishing needs the clocks, counters and index that the
    // reset clears.
    uint32_t rc = FinishOutput();
    ResetStreamState();
    return rc;
}

uint32_t AsfPacker::FinishOutput() {
    uint32_t duration = DurationMs();
    // Flushed before FinishFile, which takes the file's length at that point as the end of the
    // data.
    if (packet_ != nullptr) ClosePacket(duration, 1);
    if (out_.file().IsOpen()) {
        uint32_t rc = FinishFile(duration);
        uint32_t closed = out_.file().Close();
        NoteWrite(rc);
        NoteWrite(closed);
    }
    // Handing the error out also clears it, so the next file or run starts without it.
    uint32_t rc = writeError_;
    writeError_ = MUXORA_OK;
    return rc;
}

uint32_t AsfPacker::FinishFile(uint32_t duration) {
    // A file that got no frame still becomes a valid ASF without packets.
    if (!headerBuilt_) {
        if (uint32_t rc = BeginHeaderBlockIfDue(0)) return rc;
    }
    if (writeError_ != MUXORA_OK) return writeError_;
    // Read before the index is appended, since the index lies outside the Data Object and must not
    // count towards its size.
    uint64_t dataEnd = out_.file().written();
    // Bytes times 8000 over milliseconds gives bits per second: 1000000 bytes in 10000 ms make
    // 800000. HeaderBlockFields reads the result below.
    if (duration > 0) bitRateWord_ = HeldToU32(dataEnd * 8000 / duration);
    if (videoStream_ != 0 && haveKey_) {
        // The added 1 includes a point exactly at the end: 5000 ms of media reach up to 8000,
        // which makes 9 entries.
        if (uint32_t rc = AddIndexEntriesBelow(uint64_t{duration} + kPrerollMs + 1)) return rc;
        if (uint32_t rc = WriteSimpleIndex()) return rc;
    }
    HeaderBlock block = HeaderBlockFields(true);
    // Replaces the size of the header block alone with the whole length, index included.
    block.file.fileSize = out_.file().written();
    block.data.size = dataEnd - dataOffset_;
    uint8_t bytes[kMaxHeaderBlockSize];
    ByteWriter w(bytes, sizeof bytes);
    WriteHeaderBlock(w, block);
    return out_.file().WriteAt(0, bytes, static_cast<uint32_t>(w.size()));
}

uint32_t AsfPacker::WriteSimpleIndex() {
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(kSimpleIndexHeaderSize + index_.size() * kSimpleIndexEntrySize);
    } catch (const std::bad_alloc&) {
        return MUXORA_E_RESOURCE;
    }
    ByteWriter w(bytes.data(), bytes.size());
    // The namespace is spelled out because the plain name would find this member function instead.
    asf::WriteSimpleIndex(w, index_.data(), static_cast<uint32_t>(index_.size()), kIndexIntervalMs,
                          maxPacketCount_);
    return out_.file().Write(bytes.data(), static_cast<uint32_t>(w.size()));
}

void AsfPacker::ResetStreamState() {
    sizeTaken_ = false;
    width_ = height_ = 0;
    haveBase_ = false;
    baseStamp_ = 0;
    video_ = StreamClock{};
    audio_ = StreamClock{};
    decode_.Reset();
    haveVideoTime_ = false;
    reordered_ = false;
    statedReorder_ = false;
    highestShownMs_ = 0;
    videoFrames_ = 0;
    lastVideoMs_ = 0;
    lastSendMs_ = 0;
    bitRateWord_ = 0;
    headerBuilt_ = false;
    dataOffset_ = 0;
    packet_ = nullptr;
    used_ = free_ = payloadCount_ = 0;
    sendTimeMs_ = sendDurationMs_ = 0;
    dataPackets_ = 0;
    videoObject_ = audioObject_ = 0;
    index_.clear();
    maxPacketCount_ = 0;
    nextIndexMs_ = 0;
    haveKey_ = false;
    lastKey_ = IndexEntry{};
}

}  // namespace muxora
