#include "formats/mp4/mp4_parser.h"

#include <algorithm>
#include <cmath>

#include <cstring>
#include <new>

#include "codec/h264_analysis.h"
#include "codec/video_analysis.h"
#include "core/media_header.h"
#include "formats/mp4/mp4_box.h"

namespace muxora {
namespace {

// The entry type while no sample description is in use. As long as it stands, ReadSample tries to
// take one at any sample, not just at a key frame.
constexpr uint32_t kNoSampleEntry = 0xFFFFFFFFu;
constexpr uint32_t kNoTimeStamp = 0xFFFFFFFFu;

// Ties a handler code from hdlr to the track kind that ParseTrak compares with TRACK_VIDEO and
// TRACK_AUDIO.
struct HandlerKind {
    uint32_t handler;
    uint32_t kind;
};
constexpr HandlerKind kHandlerKinds[] = {
    {FourCc("vide"), 0},
    {FourCc("soun"), 1},
    {FourCc("hint"), 2},
};

// False for a handler we do not know.
bool KindOfHandler(uint32_t handler, uint32_t* kind) {
    for (const HandlerKind& h : kHandlerKinds) {
        if (h.handler == handler) {
            *kind = h.kind;
            return true;
        }
    }
    // ParseMdia turns this into MUXORA_E_FILE, so a media track with another handler makes the
    // whole load fail.
    return false;
}

}  // namespace

Mp4Parser::~Mp4Parser() {
    // Reading has to end before Release frees the buffers that the read steps fill.
    Stop();
    Release();
}

uint32_t Mp4Parser::Init() {
    // A repeated Init would otherwise leak the buffers of the one before.
    Release();
    frameBuffer_ = new (std::nothrow) uint8_t[kFrameBufferSize];
    audioBuffer_ = new (std::nothrow) uint8_t[kAudioBufferSize];
    // When just one allocation succeeds, that buffer stays owned here until Release or the
    // destructor frees it.
    return frameBuffer_ != nullptr && audioBuffer_ != nullptr ? MUXORA_OK : MUXORA_E_RESOURCE;
}

uint32_t Mp4Parser::Release() {
    delete[] frameBuffer_;
    frameBuffer_ = nullptr;
    delete[] audioBuffer_;
    audioBuffer_ = nullptr;
    return MUXORA_OK;
}

uint32_t Mp4Parser::SetTargetPacker(TargetPacker* packer) {
    if (packer == nullptr) return MUXORA_E_PARA;
    return ParserBase::SetTargetPacker(packer);
}

uint32_t Mp4Parser::OpenSourceFile(const char* path) {
    if (path == nullptr) return MUXORA_E_PARA;
    // Tracks, cursors and held bytes of an earlier file must be gone, since ParseTrak adds to
    // trackCount_ and refuses a second video track.
    Stop();
    uint32_t rc = Open(path);
    // A failed open leaves no half-loaded state: Stop frees the moov payload and resets the track
    // indexes.
    if (rc != MUXORA_OK) Stop();
    return rc;
}

uint32_t Mp4Parser::Open(const char* path) {
    // The tables and cursors must be complete before the reader starts, because the first read
    // step already uses them.
    uint32_t rc = Load(path);
    if (rc != MUXORA_OK) return rc;
    return reader_.Start(state_, *this);
}

// Does all that is needed to know the file without starting to read frames, so that DescribeFile
// can share it with Open. Each stage runs only when the one before it succeeded.
uint32_t Mp4Parser::Load(const char* path) {
    if (reader_.Open(path) != MUXORA_OK || !reader_.sizeKnown()) return MUXORA_E_FILE;
    fileSize_ = reader_.size();
    uint64_t position = 0;
    uint32_t rc = FindFileHead(&position);
    if (rc == MUXORA_OK) rc = FindMoov(position);
    if (rc == MUXORA_OK) rc = CheckTracks();
    return rc;
}

uint32_t Mp4Parser::DescribeFile(const char* path, MediaInfoHeader* header, Examination* examination) {
    if (path == nullptr || header == nullptr) return MUXORA_E_PARA;
    Mp4Parser parser;
    uint32_t rc = parser.Init();
    if (rc == MUXORA_OK) rc = parser.Load(path);
    if (rc == MUXORA_OK && !parser.UseSampleEntry(1)) {
        rc = parser.Problem(MUXORA_E_FILE, "the video sample description cannot be read");
    }
    if (examination != nullptr) {
        *examination = Examination{};
        examination->problem = parser.problem_;
        examination->unknownAudioEntry = parser.unknownAudioEntry_;
        if (rc == MUXORA_E_SUPPORT && parser.problem_ == nullptr && parser.videoTrack_ >= 0) {
            examination->unknownVideoEntry = parser.sampleEntryType_;
        }
        if (rc == MUXORA_OK) parser.CountSamplesPastEnd(examination);
    }
    if (rc != MUXORA_OK) return rc;
    *header = NewMediaInfoHeader();
    header->systemFormat = SF_MP4;
    header->videoCodec = static_cast<uint16_t>(parser.videoCodec_);
    if (parser.audioTrack_ >= 0) {
        const TrackRecord& audio = parser.tracks_[parser.audioTrack_];
        BoxWalker walker(audio.tables.stsdEntries);
        Box entry;
        AudioSampleEntry sound;
        if (walker.Next(&entry) && ReadAudioSampleEntry(entry, &sound)) {
            header->audioCodec =
                static_cast<uint16_t>(AudioCodecOfSampleEntry(entry.type, AudioEntryObjectType(entry)));
            header->audioChannels = static_cast<uint8_t>(sound.channels);
            // AAC's rate is its AudioSpecificConfig's; the media time scale
            // need not be the rate.
            const bool aac = header->audioCodec == AC_AAC && sound.sampleRate != 0;
            header->audioSampleRate = aac ? sound.sampleRate : audio.timeScale;
            bool g711 = header->audioCodec == AC_G711U || header->audioCodec == AC_G711A;
            header->audioBitsPerSample = static_cast<uint8_t>(g711 ? 8 : 16);
            if (g711) header->audioBitRate = 8 * sound.channels * audio.timeScale;
            if (header->audioCodec == AC_AAC) header->audioBitRate = sound.bitRate;
        }
    }
    return MUXORA_OK;
}

// Samples whose bytes lie beyond the end of the file, of the video and the
// audio track: a file cut short after its moov was written.
void Mp4Parser::CountSamplesPastEnd(Examination* examination) const {
    const int32_t tracks[] = {videoTrack_, audioTrack_};
    for (int32_t track : tracks) {
        Mp4SampleCursor cursor;
        if (track < 0 || !cursor.Start(tracks_[track].tables)) continue;
        Mp4Sample sample;
        while (cursor.Next(&sample)) {
            ++examination->samples;
            if (sample.offset > fileSize_ || sample.size > fileSize_ - sample.offset) {
                ++examination->samplesPastEnd;
            }
        }
    }
}

uint32_t Mp4Parser::FindFileHead(uint64_t* position) {
    if (frameBuffer_ == nullptr) return MUXORA_E_PRECONDITION;
    if (!reader_.Seek(0)) return MUXORA_E_FILE;
    uint32_t n = reader_.Read(frameBuffer_, kHeadSearchSize);
    static constexpr uint8_t kFtyp[4] = {'f', 't', 'y', 'p'};
    for (uint32_t i = 4; i + 4 <= n;) {
        const void* hit = std::memchr(frameBuffer_ + i, 'f', n - 3 - i);
        if (hit == nullptr) break;
        i = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - frameBuffer_);
        if (std::memcmp(frameBuffer_ + i, kFtyp, 4) == 0) {
            *position = i - 4;
            return MUXORA_OK;
        }
        ++i;
    }
    return Problem(MUXORA_E_FILE, "no file type box in its first 2 MiB");
}

uint32_t Mp4Parser::FindMoov(uint64_t position) {
    static const char kUnfinished[] = "no moov box: the file was not finished";
    while (position < fileSize_) {
        uint8_t head[16];
        if (!reader_.ReadAt(position, 8, head)) return Problem(MUXORA_E_FILE, kUnfinished);
        uint64_t size = GetU32BE(head);
        uint32_t type = GetU32BE(head + 4);
        uint64_t headerSize = 8;
        if (size == 1) {
            if (reader_.Read(head + 8, 8) != 8) return Problem(MUXORA_E_FILE, kUnfinished);
            size = GetU64BE(head + 8);
            headerSize = 16;
        } else if (size == 0) {
            size = fileSize_ - position;  // the last box runs to the end
        }
        if (size < headerSize) return Problem(MUXORA_E_FILE, "a top-level box is shorter than its header");
        if (type == FourCc("moov")) {
            if (size > fileSize_ - position) {
                return Problem(MUXORA_E_FILE, "its moov box runs past the end of the file: the file was cut short");
            }
            if (size > kMaxMoovSize) return Problem(MUXORA_E_FILE, "its moov box is larger than 256 MiB");
            return LoadMoov(position + headerSize, size - headerSize);
        }
        if (size > fileSize_ - position) break;
        position += size;
    }
    return Problem(MUXORA_E_PRECONDITION, kUnfinished);
}

uint32_t Mp4Parser::LoadMoov(uint64_t payloadAt, uint64_t payloadSize) {
    moovSize_ = static_cast<uint32_t>(payloadSize);
    moovPayload_ = new (std::nothrow) uint8_t[moovSize_ + 1];
    if (moovPayload_ == nullptr) return MUXORA_E_RESOURCE;
    if (moovSize_ != 0 && !reader_.ReadAt(payloadAt, moovSize_, moovPayload_)) {
        return Problem(MUXORA_E_FILE, "its moov box cannot be read");
    }
    return ParseMoov();
}

uint32_t Mp4Parser::ParseMoov() {
    movieTimeScale_ = ReadMvhdTimeScale(ByteReader(moovPayload_, moovSize_));
    BoxWalker walker(ByteReader(moovPayload_, moovSize_));
    Box box;
    while (walker.Next(&box)) {
        if (box.type != FourCc("trak")) continue;
        uint32_t rc = ParseTrak(box.body);
        if (rc != MUXORA_OK) return rc;
    }
    return walker.failed() ? Problem(MUXORA_E_FILE, "a box in its moov runs past the end of its parent") : MUXORA_OK;
}

uint32_t Mp4Parser::ParseTrak(ByteReader trak) {
    Box mdia;
    if (!FindChild(trak, FourCc("mdia"), &mdia)) {
        BoxWalker check(trak);
        Box any;
        while (check.Next(&any)) {
        }
        // a track without media
        return check.failed() ? Problem(MUXORA_E_FILE, "a box in a track runs past the end of its parent")
                              : MUXORA_OK;
    }
    if (trackCount_ == kMaxTracks) return Problem(MUXORA_E_PRECONDITION, "it has more than 4 tracks");
    TrackRecord* track = &tracks_[trackCount_];
    *track = TrackRecord{};
    uint32_t rc = ParseMdia(mdia.body, track);
    if (rc != MUXORA_OK) return rc;
    const EditListStart edit = ReadEditListStart(trak);
    // Empty edits in movie units, in the track's; none without a movie scale.
    const int64_t delay = movieTimeScale_ != 0
                              ? static_cast<int64_t>(edit.emptyBefore * track->timeScale / movieTimeScale_)
                              : 0;
    track->editShift = delay - edit.mediaTime;
    int32_t index = static_cast<int32_t>(trackCount_++);
    if (track->kind == TRACK_VIDEO) {
        if (videoTrack_ >= 0) return Problem(MUXORA_E_SUPPORT, "it has a second video track");
        videoTrack_ = index;
    } else if (track->kind == TRACK_AUDIO) {
        if (audioTrack_ >= 0) return Problem(MUXORA_E_SUPPORT, "it has a second audio track");
        audioTrack_ = index;
    }
    return MUXORA_OK;
}

uint32_t Mp4Parser::ParseMdia(ByteReader mdia, TrackRecord* track) {
    BoxWalker walker(mdia);
    Box box;
    bool haveHandler = false;
    bool ok = true;
    while (ok && walker.Next(&box)) {
        if (box.type == FourCc("mdhd")) {
            ok = ReadMdhd(box.body, &track->timeScale, &track->duration) == ReadResult::kOk;
        } else if (box.type == FourCc("hdlr")) {
            uint32_t handler = 0;
            ok = ReadHdlr(box.body, &handler) && KindOfHandler(handler, &track->kind);
            haveHandler = ok;
        } else if (box.type == FourCc("minf")) {
            Box stbl;
            ok = FindChild(box.body, FourCc("stbl"), &stbl) &&
                 ReadSampleTables(stbl.body, &track->tables);
        }
    }
    if (!ok || walker.failed() || !haveHandler) {
        return Problem(MUXORA_E_FILE, "the media boxes of a track (mdhd, hdlr, stbl) cannot be read");
    }
    return MUXORA_OK;
}

uint32_t Mp4Parser::CheckTracks() {
    if (videoTrack_ < 0) return Problem(MUXORA_E_FILE, "it has no video track");
    const TrackRecord& video = tracks_[videoTrack_];
    if (video.timeScale == 0) return Problem(MUXORA_E_FILE, "the video track has no time scale");
    if (!cursor_.Start(video.tables)) {
        return Problem(MUXORA_E_FILE, "the sample tables of the video track (stsz, stsc, stco) do not agree");
    }
    // A video coding no packer takes: refused, rather than handed on as
    // frames of no coding.
    BoxWalker entries(video.tables.stsdEntries);
    Box entry;
    if (entries.Next(&entry) && VideoCodecOfSampleEntry(entry.type) == 0) {
        sampleEntryType_ = entry.type;
        return MUXORA_E_SUPPORT;
    }
    StartAudio();
    FindLead();
    return MUXORA_OK;
}

// The first video sample (shown first in a closed group) and the first
// audio sample give the tracks' starts in movie time.
void Mp4Parser::FindLead() {
    leadMs_ = 0;
    videoHave_ = cursor_.sampleCount() != 0 && cursor_.Next(&videoNext_);
    int64_t earliest = 0;  // ms
    auto startOf = [](int64_t ticks, const TrackRecord& track) {
        return ticks * 1000 / static_cast<int64_t>(track.timeScale);
    };
    if (videoHave_ && videoNext_.hasTime) {
        const TrackRecord& video = tracks_[videoTrack_];
        const int64_t shown = static_cast<int64_t>(videoNext_.decodeStart) +
                              videoNext_.compositionOffset + video.editShift;
        earliest = std::min(earliest, startOf(shown, video));
    }
    if (audioHave_ && audioNext_.hasTime) {
        const TrackRecord& audio = tracks_[audioTrack_];
        const int64_t plays = static_cast<int64_t>(audioNext_.decodeEnd - audioNext_.delta) + audio.editShift;
        earliest = std::min(earliest, startOf(plays, audio));
    }
    leadMs_ = -earliest;
}

uint32_t Mp4Parser::MovieMs(int64_t mediaTicks, const TrackRecord& track) const {
    // Rounded to the nearest millisecond in integers, alike on every build.
    const int64_t ticks = mediaTicks + track.editShift;
    const int64_t scale = track.timeScale;
    const int64_t ms = (ticks * 1000 + (ticks >= 0 ? scale / 2 : -scale / 2)) / scale + leadMs_;
    return ms > 0 ? static_cast<uint32_t>(std::min<int64_t>(ms, UINT32_MAX)) : 0;
}

// The audio track goes on beside the video when its codec is one the
// packers know; a track whose tables do not agree is left out.
void Mp4Parser::StartAudio() {
    audioCodec_ = 0;
    audioHave_ = false;
    if (audioTrack_ < 0 || audioBuffer_ == nullptr) return;
    const TrackRecord& audio = tracks_[audioTrack_];
    BoxWalker walker(audio.tables.stsdEntries);
    Box entry;
    if (audio.timeScale == 0 || !walker.Next(&entry) || !audioCursor_.Start(audio.tables)) return;
    audioCodec_ = AudioCodecOfSampleEntry(entry.type, AudioEntryObjectType(entry));
    if (audioCodec_ == 0) {
        unknownAudioEntry_ = entry.type;  // left out
        return;
    }
    audioHave_ = audioCursor_.Next(&audioNext_);
    audioInfo_ = FrameInfo{};
    audioInfo_.frameType = FRAME_AUDIO;
    audioInfo_.frameNumber = 0xFFFFFFFFu;
}

// The share of samples handed on: the ones looked ahead at and a picture
// held back for the next sample do not count yet, so the percent reaches
// 100 only once everything has gone on.
void Mp4Parser::ShowProgress() {
    const uint64_t total = uint64_t{cursor_.sampleCount()} + audioCursor_.sampleCount();
    const uint64_t taken = uint64_t{cursor_.position()} + audioCursor_.position();
    const uint64_t pending = (videoHave_ ? 1u : 0u) + (audioHave_ ? 1u : 0u) + (frameFill_ != 0 ? 1u : 0u);
    // With five samples taken, one of each track looked ahead at and nothing held, three count as
    // done. The test keeps the difference from wrapping.
    reader_.SetProgress(taken > pending ? taken - pending : 0, total);
}

// Tops up the video look-ahead, then passes on one sample, or a run of G.711 samples. When one
// track has ended the other goes on alone; when both have, the step asks for a pause and flushes
// what is still held.
uint32_t Mp4Parser::ReadStep(FileModeReader::Next* next) {
    ShowProgress();
    const uint32_t count = cursor_.sampleCount();
    if (!videoHave_ && cursor_.position() < count) videoHave_ = cursor_.Next(&videoNext_);
    if (!videoHave_ && !audioHave_) {
        *next = FileModeReader::Next::kPause;
        // What a trailing zero-duration sample held goes on too.
        return frameFill_ != 0 ? HandOn() : MUXORA_OK;
    }
    if (audioHave_ && (!videoHave_ || AudioComesFirst())) return ReadAudio();
    // Marks the look-ahead as used, so that the next step fetches a new video sample.
    videoHave_ = false;
    return ReadSample(videoNext_);
}

// Whether the next audio sample begins before the next video sample, by
// their decode times on the movie's time line; a sample stts does not reach
// comes last.
bool Mp4Parser::AudioComesFirst() const {
    if (!audioNext_.hasTime) return false;
    if (!videoNext_.hasTime) return true;
    auto movieTime = [](const Mp4Sample& s, const TrackRecord& track) {
        return (static_cast<double>(s.decodeEnd - s.delta) + static_cast<double>(track.editShift)) /
               track.timeScale;
    };
    return movieTime(audioNext_, tracks_[audioTrack_]) < movieTime(videoNext_, tracks_[videoTrack_]);
}

// One audio sample, or for G.711 a run of samples that lie one behind the
// other, as an audio frame stamped with its decode time.
uint32_t Mp4Parser::ReadAudio() {
    const Mp4Sample first = audioNext_;
    uint32_t length = first.size;
    audioHave_ = false;
    const bool g711 = audioCodec_ == AC_G711U || audioCodec_ == AC_G711A;
    Mp4Sample s;
    while (g711 && length < kG711FrameBytes && audioCursor_.Next(&s)) {
        if (s.offset != first.offset + length || s.size > kG711FrameBytes - length) {
            audioNext_ = s;
            audioHave_ = true;
            break;
        }
        length += s.size;
    }
    if (!audioHave_) audioHave_ = audioCursor_.Next(&audioNext_);
    if (length == 0) return MUXORA_OK;  // nothing to carry
    if (PastTheEnd(first.offset, length)) return MUXORA_OK;
    if (length > kAudioBufferSize) {
        // Left out whole and told, as a picture larger than the frame buffer.
        reader_.Tell(MUXORA_E_OVERFLOW);
        return MUXORA_OK;
    }
    if (!reader_.ReadAt(first.offset, length, audioBuffer_)) return MUXORA_E_FILE;
    const TrackRecord& track = tracks_[audioTrack_];
    const uint32_t timeScale = track.timeScale;
    const uint64_t start = first.hasTime ? first.decodeEnd - first.delta : 0;
    audioInfo_.timeStamp = MovieMs(static_cast<int64_t>(start), track);
    audioInfo_.frameInterval = static_cast<float>(
        g711 ? length * 1000.0 / timeScale : first.delta * 1000.0 / timeScale);
    return RunFailureOf(HandOnFrame(audioBuffer_, length, &audioInfo_));
}

uint32_t Mp4Parser::ReadSample(const Mp4Sample& sample) {
    // Bytes of a zero-duration sample wait for the rest of their picture.
    const uint32_t held = frameFill_;
    const FrameInfo heldInfo = frameInfo_;
    frameInfo_.frameType = FRAME_P;
    SetTiming(sample, tracks_[videoTrack_]);
    if (sample.key) frameInfo_.frameType = FRAME_I;
    if (sample.key || sampleEntryType_ == kNoSampleEntry) UseSampleEntry(sample.descriptionIndex);
    frameInfo_.bFrameCount = 0;
    uint32_t from = frameFill_;
    if (PastTheEnd(sample.offset, sample.size)) {
        frameFill_ = held;
        if (held != 0) frameInfo_ = heldInfo;
        return MUXORA_OK;
    }
    if ((sample.key && !AppendParameterSets()) || uint64_t{frameFill_} + sample.size > kFrameBufferSize) {
        return DropOversized(held, heldInfo);
    }
    const uint32_t sampleFrom = frameFill_;
    if (!reader_.ReadAt(sample.offset, sample.size, frameBuffer_ + frameFill_)) {
        return MUXORA_E_FILE;
    }
    frameFill_ += sample.size;
    if (sampleEntryType_ == FourCc("avc1")) LengthsToStartCodes(sampleFrom);
    if (sampleEntryType_ == FourCc("mp4v")) ClassifyVisual(from);
    if (held != 0) {
        if (BeginsPicture(held)) {
            // Two whole pictures are never one frame: the held one goes alone.
            if (uint32_t rc = HandOnHeld(held, heldInfo)) return rc;
        } else {
            // The rest of a picture: a key frame stays one, B slices make B.
            if (heldInfo.frameType == FRAME_I || heldInfo.frameType == FRAME_B) {
                if (frameInfo_.frameType != FRAME_I) frameInfo_.frameType = heldInfo.frameType;
            }
            frameInfo_.interlaced = 1;  // merged fields
        }
    }
    if (mergeNext_) return MUXORA_OK;
    return HandOn();
}

// A sample the sample table places beyond the end of the file as it was at
// opening (a file cut short, a damaged chunk offset) is left out and told
// (the next percent call answers MUXORA_E_FILE, Stop too); the run goes on
// with the samples that are there.
bool Mp4Parser::PastTheEnd(uint64_t offset, uint32_t size) {
    if (offset <= fileSize_ && size <= fileSize_ - offset) return false;
    reader_.Tell(MUXORA_E_FILE);
    return true;
}

// A sample larger than the frame buffer is left out whole and told (the
// next percent call answers MUXORA_E_OVERFLOW, Stop too); the run goes on
// with what was held before it.
uint32_t Mp4Parser::DropOversized(uint32_t held, const FrameInfo& heldInfo) {
    // Going back to the held length also removes parameter sets that were already added for the
    // dropped sample.
    frameFill_ = held;
    if (held != 0) frameInfo_ = heldInfo;
    reader_.Tell(MUXORA_E_OVERFLOW);
    return MUXORA_OK;
}

// Whether the bytes from `from` on start a picture of their own rather than
// go on with the one before them: a first slice or the units in front of
// one (H.264), a start code (MPEG video) or a JPEG start of image.
bool Mp4Parser::BeginsPicture(uint32_t from) const {
    const uint8_t* p = frameBuffer_ + from;
    const uint32_t n = frameFill_ - from;
    if (sampleEntryType_ == FourCc("avc1")) {
        // The unit starts behind the 4-byte start code that LengthsToStartCodes wrote.
        return n > 4 && GetU32BE(p) == 1 && H264UnitBeginsPicture(p + 4, n - 4);
    }
    if (n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) return true;
    return n >= 2 && p[0] == 0xFF && p[1] == 0xD8;
}

// Hands on the first `held` bytes as the frame `heldInfo` describes and keeps
// the rest for the sample just read.
uint32_t Mp4Parser::HandOnHeld(uint32_t held, const FrameInfo& heldInfo) {
    // The newer sample's description is set aside while the held frame goes out. Numbering runs
    // on: after frame 7 the held one becomes 8, and HandOn makes the newer one 9.
    FrameInfo next = frameInfo_;
    frameInfo_ = heldInfo;
    ++frameInfo_.frameNumber;
    uint32_t rc = HandOnFrame(frameBuffer_, held, &frameInfo_);
    next.frameNumber = frameInfo_.frameNumber;
    frameInfo_ = next;
    // The two ranges can overlap, which memcpy does not allow.
    std::memmove(frameBuffer_, frameBuffer_ + held, frameFill_ - held);
    frameFill_ -= held;
    return RunFailureOf(rc);
}

uint32_t Mp4Parser::HandOn() {
    ++frameInfo_.frameNumber;
    uint32_t rc = HandOnFrame(frameBuffer_, frameFill_, &frameInfo_);
    // A fill of 0 also tells ReadStep and ShowProgress that nothing is held.
    frameFill_ = 0;
    // A target that cannot be written ends the run; other answers do not.
    return rc == MUXORA_E_FILE ? rc : MUXORA_OK;
}

void Mp4Parser::SetTiming(const Mp4Sample& sample, const TrackRecord& track) {
    if (!sample.hasTime) {
        frameInfo_.timeStamp = kNoTimeStamp;
        frameInfo_.frameInterval = -1.0f;
        mergeNext_ = false;
        return;
    }
    // The stamp is the presentation time: the decode time moved by the
    // composition offset, on the movie's time line.
    const uint32_t timeScale = track.timeScale;
    frameInfo_.timeStamp =
        MovieMs(static_cast<int64_t>(sample.decodeStart) + sample.compositionOffset, track);
    frameInfo_.frameInterval = static_cast<float>(sample.delta * 1000.0 / timeScale);
    mergeNext_ = sample.delta == 0;
}

bool Mp4Parser::UseSampleEntry(uint32_t index) {
    if (index == sampleEntryIndex_) return true;
    const Mp4SampleTables& tables = tracks_[videoTrack_].tables;
    BoxWalker walker(tables.stsdEntries);
    Box entry;
    uint32_t number = 0;
    while (walker.Next(&entry) && ++number < index) {
    }
    VideoSampleEntry video;
    if (number != index || index > tables.stsdCount || !ReadVideoSampleEntry(entry, &video)) {
        return false;
    }
    sampleEntryIndex_ = index;
    sampleEntryType_ = video.type;
    frameInfo_.width = video.width;
    frameInfo_.height = video.height;
    if (!video.ourMark && header_.videoCodec == VC_DEVICE) {
        header_.videoCodec = VC_H264;
        if (packer_ != nullptr) packer_->UpdateMediaInfo(&header_);
    }
    Box extension;
    avcTaken_ = false;
    mpeg4Config_ = nullptr;
    mpeg4ConfigLength_ = 0;
    if (video.type == FourCc("avc1") && FindChild(video.extensions, FourCc("avcC"), &extension)) {
        avcTaken_ = ReadAvcConfig(extension.body, &avc_) == ReadResult::kOk;
    }
    uint32_t objectType = 0;
    if (video.type == FourCc("mp4v") && FindChild(video.extensions, FourCc("esds"), &extension)) {
        ReadEsdsDecoderInfo(extension.body, &mpeg4Config_, &mpeg4ConfigLength_);
        objectType = EsdsObjectType(extension.body);
    }
    videoCodec_ = VideoCodecOfSampleEntry(video.type, objectType);
    return true;
}

// In front of a key frame: every SPS and PPS of avcC behind start codes,
// or the MPEG-4 configuration.
bool Mp4Parser::AppendParameterSets() {
    if (sampleEntryType_ == FourCc("mp4v") && mpeg4Config_ != nullptr) {
        if (uint64_t{frameFill_} + mpeg4ConfigLength_ > kFrameBufferSize) return false;
        std::memcpy(frameBuffer_ + frameFill_, mpeg4Config_, mpeg4ConfigLength_);
        frameFill_ += mpeg4ConfigLength_;
        return true;
    }
    if (sampleEntryType_ != FourCc("avc1") || !avcTaken_) return true;
    size_t written = 0;
    bool fits = WriteAvcParameterSets(avc_, frameBuffer_ + frameFill_, kFrameBufferSize - frameFill_, &written);
    frameFill_ += static_cast<uint32_t>(written);
    return fits;
}

void Mp4Parser::LengthsToStartCodes(uint32_t from) {
    NalLengthWalk walk(frameBuffer_ + from, frameFill_ - from, 4);
    const uint8_t* unit;
    size_t n;
    while (walk.Next(&unit, &n)) {
        uint8_t* code = frameBuffer_ + (static_cast<size_t>(unit - frameBuffer_) - 4);
        PutU32BE(code, 1);
        if (ClassifyH264Nal(code, 4 + n) == NAL_CLASS_B_SLICE) frameInfo_.frameType = FRAME_B;
    }
}

// mp4v of MPEG-4 Part 2 or MPEG-2 video: B pictures by their coding type.
void Mp4Parser::ClassifyVisual(uint32_t from) {
    if (frameInfo_.frameType == FRAME_I) return;
    VideoFrameAnalysis analysis{};
    if (AnalyzeVideoFrame(videoCodec_, frameBuffer_ + from, frameFill_ - from, &analysis) == MUXORA_OK &&
        analysis.frameType == ANALYSIS_FRAME_B) {
        frameInfo_.frameType = FRAME_B;
    }
}

uint32_t Mp4Parser::Stop() {
    state_ = STAGE_STOPPED;
    const uint32_t rc = reader_.Stop();
    delete[] moovPayload_;
    moovPayload_ = nullptr;
    moovSize_ = 0;
    fileSize_ = 0;
    problem_ = nullptr;
    unknownAudioEntry_ = 0;
    frameFill_ = 0;
    for (TrackRecord& track : tracks_) track = TrackRecord{};
    trackCount_ = 0;
    videoTrack_ = audioTrack_ = -1;
    sampleEntryType_ = kNoSampleEntry;
    videoCodec_ = VC_NONE;
    sampleEntryIndex_ = 0;
    avc_ = AvcConfig{};
    avcTaken_ = false;
    mpeg4Config_ = nullptr;
    mpeg4ConfigLength_ = 0;
    mergeNext_ = false;
    cursor_ = Mp4SampleCursor{};
    videoHave_ = false;
    audioCursor_ = Mp4SampleCursor{};
    audioHave_ = false;
    audioCodec_ = 0;
    return rc;
}

uint32_t Mp4Parser::InputData(uint32_t /*dataType*/, const uint8_t* /*data*/,
                              uint32_t /*length*/) {
    return MUXORA_OK;  // file mode only
}

uint32_t Mp4Parser::GetPercent(uint32_t* percent) { return reader_.GetPercent(state_, percent); }

}  // namespace muxora
