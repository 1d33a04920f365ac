/*
 * Turns track descriptions into the boxes of an MP4 movie header, and reads such boxes back into
 * plain structures. On the writing side WriteMoov goes down through the track writers to the table
 * and sample entry writers, each of which opens a box, fills it and closes it after its children.
 * On the reading side the functions work on bounded views of a box body and keep pointers into it,
 * so the bytes of the moov must outlive what is read from them. Both sides share the two codec
 * tables, one looking up by codec, the other by sample entry and object type.
 */
#include "formats/mp4/mp4_structures.h"

#include "ZTLMuxora.h"
#include "codec/audio_headers.h"

namespace muxora {
namespace {

constexpr uint32_t kBrandQt = FourCc("qt  ");
constexpr uint32_t kMinorVersion = 0x20070900;
constexpr uint32_t kFixedOne = 0x00010000;  // 1.0 in 16.16
// An identity transform: the last element is 1.0 in 2.30 fixed point, unlike the 16.16 ones before
// it.
constexpr uint32_t kMatrix[9] = {kFixedOne, 0, 0, 0, kFixedOne, 0, 0, 0, 0x40000000};
constexpr uint32_t kAudioEntryRate = 0x1F400000;  // 8000.0 in 16.16

// A coding's sample entry and, for mp4v and mp4a, the esds object type
// indication (ISO/IEC 14496-1, table 5; 0: none). The first entry of a
// coding is the one written.
struct CodecEntry {
    uint32_t codec;
    uint32_t sampleEntry;
    uint32_t objectType;
};
// Row order matters in both directions. Writing takes the first row of a codec, so VC_MPEG2 goes
// out as 0x61. Reading takes the last matching row, so VC_H264 has to stay behind VC_DEVICE, and
// VC_MPEG4 has to stay the first mp4v row to be the fallback for an unlisted object type.
constexpr CodecEntry kVideoSampleEntries[] = {
    {VC_DEVICE, FourCc("avc1"), 0},
    {VC_H264, FourCc("avc1"), 0},
    {VC_MPEG4, FourCc("mp4v"), 0x20},  // ISO/IEC 14496-2
    {VC_MPEG2, FourCc("mp4v"), 0x61},  // ISO/IEC 13818-2 Main profile
    {VC_MPEG2, FourCc("mp4v"), 0x60},  // the other 13818-2 profiles
    {VC_MPEG2, FourCc("mp4v"), 0x62},
    {VC_MPEG2, FourCc("mp4v"), 0x63},
    {VC_MPEG2, FourCc("mp4v"), 0x64},
    {VC_MPEG2, FourCc("mp4v"), 0x65},
    {VC_MPEG2, FourCc("mp4v"), 0x6A},  // ISO/IEC 11172-2
    {VC_MJPEG, FourCc("jpeg"), 0},
};
// AC_AAC has to stay the first mp4a row: an mp4a entry whose object type is 0 or unlisted then
// reads as AAC. The first row of each codec also sets the object type written, 0x40 for AAC and
// 0x6B for MPEG audio.
constexpr CodecEntry kAudioSampleEntries[] = {
    {AC_AAC, FourCc("mp4a"), 0x40},   // ISO/IEC 14496-3
    {AC_MPEG, FourCc("mp4a"), 0x6B},  // ISO/IEC 11172-3
    {AC_MPEG, FourCc("mp4a"), 0x69},  // ISO/IEC 13818-3
    {AC_AAC, FourCc("mp4a"), 0x66},   // ISO/IEC 13818-7 profiles
    {AC_AAC, FourCc("mp4a"), 0x67},
    {AC_AAC, FourCc("mp4a"), 0x68},
    {0x3000, FourCc("samr"), 0},
    {AC_G711U, FourCc("ulaw"), 0},
    {AC_G711A, FourCc("alaw"), 0},
};
// MPEG audio below 32 kHz is of ISO/IEC 13818-3.
constexpr uint32_t kMpeg2AudioObjectType = 0x69;

// Null for a codec without a row; the sample entry writers then write an entry of type 0.
template <size_t N>
const CodecEntry* LookUpSampleEntry(const CodecEntry (&table)[N], uint32_t codec) {
    for (const CodecEntry& e : table) {
        if (e.codec == codec) return &e;
    }
    return nullptr;
}

// The entry of the type whose object type matches (the last, so that avc1
// reads as VC_H264); without one, the type's first entry.
template <size_t N>
uint32_t LookUpCodec(const CodecEntry (&table)[N], uint32_t sampleEntry, uint32_t objectType) {
    // Traced for mp4v: object type 0x6A matches one row and gives VC_MPEG2, while 0x00 matches
    // none and falls back on `first`, VC_MPEG4. A sample entry type in no row gives 0.
    uint32_t codec = 0, first = 0;
    for (const CodecEntry& e : table) {
        if (e.sampleEntry != sampleEntry) continue;
        if (first == 0) first = e.codec;
        // A row with object type 0 belongs to a coding told by its entry type alone, so it matches
        // whatever was passed in.
        if (e.objectType == 0 || e.objectType == objectType) codec = e.codec;
    }
    return codec != 0 ? codec : first;
}

// Saturates instead of wrapping: the boxes written here are version 0 with 32-bit fields, and a
// wrapped duration would make a very long track look short.
uint32_t Clamp32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

void WriteMatrix(ByteWriter& out) {
    for (uint32_t v : kMatrix) out.U32BE(v);
}

// Flag 1 on the url box says that the samples lie in the same file, which is why no location
// string follows.
void WriteDinf(ByteWriter& out) {
    size_t dinf = BeginBox(out, FourCc("dinf"));
    size_t dref = BeginFullBox(out, FourCc("dref"), 0, 0);
    out.U32BE(1);
    size_t url = BeginFullBox(out, FourCc("url "), 0, 1);  // media in this file
    EndBox(out, url);
    EndBox(out, dref);
    EndBox(out, dinf);
}

// The entry count is fixed at 1, so exactly one of `video` and `audio` must be non-null.
void WriteStsd(ByteWriter& out, const Mp4VideoTrackInfo* video, const Mp4AudioTrackInfo* audio) {
    size_t stsd = BeginFullBox(out, FourCc("stsd"), 0, 0);
    out.U32BE(1);
    if (video != nullptr) WriteVideoSampleEntry(out, *video);
    if (audio != nullptr) WriteAudioSampleEntry(out, *audio);
    EndBox(out, stsd);
}

// The movie header and this track's media header both use kMp4VideoTimeScale, so one duration
// serves tkhd, the edit list and mdhd without conversion. Only tkhd adds the delay, as its
// duration covers the empty edit too.
void WriteVideoTrak(ByteWriter& out, const Mp4VideoTrackInfo& v) {
    size_t trak = BeginBox(out, FourCc("trak"));
    WriteTkhd(out, 1, v.editDelay + v.duration, false, v.width, v.height);
    if (v.editMediaTime != 0 || v.editDelay != 0) {
        WriteEditList(out, v.editDelay, v.duration, v.editMediaTime);
    }
    size_t mdia = BeginBox(out, FourCc("mdia"));
    WriteMdhd(out, kMp4VideoTimeScale, v.duration);
    WriteHdlr(out, FourCc("vide"));
    size_t minf = BeginBox(out, FourCc("minf"));
    size_t vmhd = BeginFullBox(out, FourCc("vmhd"), 0, 1);
    out.Fill(0, 8);  // graphics mode, opcolor
    EndBox(out, vmhd);
    WriteDinf(out);
    size_t stbl = BeginBox(out, FourCc("stbl"));
    WriteStts(out, v.stts);
    // Without a ctts box, composition times equal decode times, so the table is needed only when
    // there are offsets.
    if (v.ctts.count != 0) WriteCtts(out, v.ctts);
    // The empty view stands for one sample in each chunk, which makes the chunk offsets below the
    // sample offsets as well.
    WriteStsc(out, TableView{}, v.offsets.count);
    WriteStsd(out, &v, nullptr);
    WriteStsz(out, 0, v.sizes.count, v.sizes);
    WriteStco(out, v.offsets);
    // Written even when no sample is listed, because a track without stss counts as having nothing
    // but sync samples.
    WriteStss(out, v.sync);
    EndBox(out, stbl);
    EndBox(out, minf);
    EndBox(out, mdia);
    EndBox(out, trak);
}

// Two time scales meet here: trackDuration and editDelay go into tkhd and the edit list in movie
// ticks, mediaDuration into mdhd in ticks of the sample rate. There is no stss, so every audio
// sample counts as a sync sample. The video track takes ID 1, so trackId must differ from it when
// both are present.
void WriteAudioTrak(ByteWriter& out, const Mp4AudioTrackInfo& a) {
    size_t trak = BeginBox(out, FourCc("trak"));
    WriteTkhd(out, a.trackId, a.editDelay + a.trackDuration, true, 0, 0);
    if (a.editDelay != 0) WriteEditList(out, a.editDelay, a.trackDuration, 0);
    size_t mdia = BeginBox(out, FourCc("mdia"));
    WriteMdhd(out, a.sampleRate, a.mediaDuration);
    WriteHdlr(out, FourCc("soun"));
    size_t minf = BeginBox(out, FourCc("minf"));
    size_t smhd = BeginFullBox(out, FourCc("smhd"), 0, 0);
    out.Fill(0, 4);  // balance, reserved
    EndBox(out, smhd);
    WriteDinf(out);
    size_t stbl = BeginBox(out, FourCc("stbl"));
    WriteStts(out, a.stts);
    WriteStsc(out, a.samplesPerChunk, a.chunkCount);
    WriteStsd(out, nullptr, &a);
    WriteStsz(out, a.constantSize, a.sampleCount, a.sizes);
    WriteStco(out, a.offsets);
    EndBox(out, stbl);
    EndBox(out, minf);
    EndBox(out, mdia);
    EndBox(out, trak);
}

}  // namespace

// Audio-only files carry the brand too: a bare 8-byte ftyp is refused by
// common readers.
void WriteFtyp(ByteWriter& out) {
    size_t ftyp = BeginBox(out, FourCc("ftyp"));
    out.U32BE(kBrandQt);
    out.U32BE(kMinorVersion);
    out.U32BE(kBrandQt);
    EndBox(out, ftyp);
}

// The size field counts the header as well as the n payload bytes, and the sum must fit 32 bits,
// since no 64-bit size is written.
void WriteSampleBoxHeader(uint8_t (&header)[kSampleBoxHeaderSize], uint32_t n) {
    PutU32BE(header, n + kSampleBoxHeaderSize);
    PutU32BE(header + 4, FourCc("mdat"));
}

void WriteMoov(ByteWriter& out, const Mp4MovieInfo& movie) {
    size_t moov = BeginBox(out, FourCc("moov"));
    WriteMvhd(out, movie.duration);
    if (movie.video != nullptr) WriteVideoTrak(out, *movie.video);
    if (movie.audio != nullptr) WriteAudioTrak(out, *movie.audio);
    EndBox(out, moov);
}

// The duration is in ticks of kMp4VideoTimeScale. The next track ID of 3 has to lie above every ID
// in use, which leaves 1 and 2 for the tracks.
void WriteMvhd(ByteWriter& out, uint64_t duration) {
    size_t mvhd = BeginFullBox(out, FourCc("mvhd"), 0, 0);
    out.U32BE(0);  // creation time
    out.U32BE(0);  // modification time
    out.U32BE(kMp4VideoTimeScale);
    out.U32BE(Clamp32(duration));
    out.U32BE(kFixedOne);  // rate
    out.U16BE(0x0100);     // volume
    out.Fill(0, 10);
    WriteMatrix(out);
    out.Fill(0, 24);  // pre-defined
    out.U32BE(3);     // next track ID
    EndBox(out, mvhd);
}

// The duration is in movie ticks, not those of the track's media, and includes any empty edit in
// front.
void WriteTkhd(ByteWriter& out, uint32_t trackId, uint64_t duration, bool audio,
               uint32_t width, uint32_t height) {
    size_t tkhd = BeginFullBox(out, FourCc("tkhd"), 0, 0x00000F);
    out.U32BE(0);
    out.U32BE(0);
    out.U32BE(trackId);
    out.U32BE(0);
    out.U32BE(Clamp32(duration));
    out.Fill(0, 8 + 2 + 2);  // reserved, layer, alternate group
    // Volume in 8.8 fixed point: 1.0 for audio, 0 for a track without sound.
    out.U16BE(audio ? 0x0100 : 0);
    out.U16BE(0);
    WriteMatrix(out);
    // Width and height are 16.16, so 1920 is stored as 0x07800000.
    out.U32BE((width & 0xFFFFu) << 16);
    out.U32BE((height & 0xFFFFu) << 16);
    EndBox(out, tkhd);
}

// The whole track from `mediaTime` on, at rate 1, behind an empty edit of
// `emptyBefore` when the track starts later than the movie (ISO/IEC
// 14496-12, 8.6.6).
void WriteEditList(ByteWriter& out, uint64_t emptyBefore, uint64_t duration, uint32_t mediaTime) {
    // Both durations are in movie ticks, but mediaTime is in ticks of the track's own time scale.
    // It must stay below 0x80000000: the field is signed, and ReadEditListStart would take a
    // larger value for an empty edit. With emptyBefore 9000, duration 90000 and mediaTime 0, the
    // entries are (9000, -1) and (90000, 0).
    size_t edts = BeginBox(out, FourCc("edts"));
    size_t elst = BeginFullBox(out, FourCc("elst"), 0, 0);
    out.U32BE(emptyBefore != 0 ? 2 : 1);
    if (emptyBefore != 0) {
        out.U32BE(Clamp32(emptyBefore));
        out.U32BE(0xFFFFFFFFu);  // media_time -1: nothing shows
        out.U32BE(0x00010000);
    }
    out.U32BE(Clamp32(duration));
    out.U32BE(mediaTime);
    out.U32BE(0x00010000);  // media_rate_integer 1, fraction 0
    EndBox(out, elst);
    EndBox(out, edts);
}

// Adds up the empty edits in front and stops at the first edit that shows media; edits after that
// one are not looked at. Entries (500, -1), (250, -1), (9000, 1024) give emptyBefore 750 and
// mediaTime 1024. A track without an edit list gets the default start.
EditListStart ReadEditListStart(ByteReader trak) {
    EditListStart start;
    Box edts, elst;
    if (!FindChild(trak, FourCc("edts"), &edts) || !FindChild(edts.body, FourCc("elst"), &elst)) {
        return start;
    }
    ByteReader in = elst.body;
    const uint32_t version = in.U8();
    in.Skip(3);
    const uint32_t entries = in.U32BE();
    uint64_t empty = 0;
    for (uint32_t i = 0; i < entries && in.ok(); ++i) {
        uint64_t duration;
        int64_t mediaTime;
        if (version == 1) {
            duration = in.U64BE();
            mediaTime = static_cast<int64_t>(in.U64BE());
        } else {
            duration = in.U32BE();
            // The cast through int32_t extends the sign, so a stored 0xFFFFFFFF becomes -1 and not
            // 4294967295.
            mediaTime = static_cast<int32_t>(in.U32BE());
        }
        in.Skip(4);  // media_rate
        // Checked before the values are used, so an entry cut off by the end of the box counts for
        // nothing.
        if (!in.ok()) break;
        if (mediaTime < 0) {  // -1: an empty edit
            // Keeps the sum within 32 bits. `empty` never passes UINT32_MAX, so the subtraction
            // cannot wrap, even for a 64-bit duration of version 1.
            if (duration > UINT32_MAX - empty) break;
            empty += duration;
            continue;
        }
        start.emptyBefore = empty;
        start.mediaTime = mediaTime;
        return start;
    }
    // Reached when the list is cut short, its empty edits add up to too much, or no edit shows
    // media. The empty time gathered so far is dropped, and the track reads as if it had no edit
    // list.
    return EditListStart{};
}

void WriteMdhd(ByteWriter& out, uint32_t timeScale, uint64_t duration) {
    size_t mdhd = BeginFullBox(out, FourCc("mdhd"), 0, 0);
    out.U32BE(0);
    out.U32BE(0);
    out.U32BE(timeScale);
    out.U32BE(Clamp32(duration));
    out.U16BE(0);  // language
    out.U16BE(0);  // pre-defined
    EndBox(out, mdhd);
}

void WriteHdlr(ByteWriter& out, uint32_t handlerType) {
    size_t hdlr = BeginFullBox(out, FourCc("hdlr"), 0, 0);
    // The component type of a QuickTime media handler; ReadHdlr skips this field and goes by the
    // handler type behind it.
    out.U32BE(FourCc("mhlr"));
    out.U32BE(handlerType);
    out.Fill(0, 12);  // manufacturer, flags, flags mask
    EndBox(out, hdlr);
}

namespace {

// Writes (count, delta) pairs, scaling each delta by num/den and rounding down: delta 1001 with
// 3/2 gives 1501. The product is formed in 64 bits so that it cannot overflow before the division.
// `den` must not be 0 when there are runs.
void WriteRuns(ByteWriter& out, uint32_t type, const RunView& runs) {
    size_t box = BeginFullBox(out, type, 0, 0);
    out.U32BE(runs.count);
    for (uint32_t i = 0; i < runs.count; ++i) {
        out.U32BE(runs.pairs[i].count);
        out.U32BE(Clamp32(uint64_t{runs.pairs[i].delta} * runs.num / runs.den));
    }
    EndBox(out, box);
}

}  // namespace

void WriteStts(ByteWriter& out, const RunView& stts) { WriteRuns(out, FourCc("stts"), stts); }

// Version 0: every offset is at or above 0.
void WriteCtts(ByteWriter& out, const RunView& ctts) { WriteRuns(out, FourCc("ctts"), ctts); }

// An entry holds from its first chunk up to the next entry's first chunk, so only changes are
// stored. Chunks of 5, 5, 3 and 5 samples give (1, 5), (3, 3) and (4, 5), with chunks counted from
// 1.
void WriteStsc(ByteWriter& out, const TableView& samplesPerChunk, uint32_t chunkCount) {
    size_t box = BeginFullBox(out, FourCc("stsc"), 0, 0);
    size_t countAt = out.size();
    // A placeholder: the number of entries is known only after the runs are written, and is
    // patched in below.
    out.U32BE(0);
    uint32_t entries = 0;
    auto entry = [&](uint32_t firstChunk, uint32_t samples) {
        out.U32BE(firstChunk);
        out.U32BE(samples);
        out.U32BE(1);  // sample description index
        ++entries;
    };
    // A single entry covers all chunks that follow it, so the chunk count is not needed here.
    if (samplesPerChunk.values == nullptr || samplesPerChunk.count == 0) {
        entry(1, 1);
    } else {
        // One run per change of chunk length.
        for (uint32_t i = 0; i < samplesPerChunk.count && i < chunkCount; ++i) {
            if (i == 0 || samplesPerChunk.values[i] != samplesPerChunk.values[i - 1]) {
                entry(i + 1, samplesPerChunk.values[i]);
            }
        }
    }
    // After a failed write the place of the count may not lie in the buffer, so it is patched only
    // while the writer is ok.
    if (out.ok()) PutU32BE(out.data() + countAt, entries);
    EndBox(out, box);
}

// A non-zero constantSize stands for every sample and no table follows. Otherwise `sizes` must
// hold at least sampleCount values, because the count is written as given and ReadStsz refuses a
// table shorter than its count.
void WriteStsz(ByteWriter& out, uint32_t constantSize, uint32_t sampleCount,
               const TableView& sizes) {
    size_t box = BeginFullBox(out, FourCc("stsz"), 0, 0);
    out.U32BE(constantSize);
    out.U32BE(sampleCount);
    if (constantSize == 0) {
        for (uint32_t i = 0; i < sampleCount && i < sizes.count; ++i) out.U32BE(sizes.values[i]);
    }
    EndBox(out, box);
}

// Offsets are 32 bits wide here, which limits chunks to the first 4 GiB of the file; the reader
// takes the 64-bit co64 as well.
void WriteStco(ByteWriter& out, const TableView& offsets) {
    size_t box = BeginFullBox(out, FourCc("stco"), 0, 0);
    out.U32BE(offsets.count);
    for (uint32_t i = 0; i < offsets.count; ++i) out.U32BE(offsets.values[i]);
    EndBox(out, box);
}

// The values go out unchanged, so they must already be sample numbers counted from 1, in ascending
// order.
void WriteStss(ByteWriter& out, const TableView& sync) {
    size_t box = BeginFullBox(out, FourCc("stss"), 0, 0);
    out.U32BE(sync.count);
    for (uint32_t i = 0; i < sync.count; ++i) out.U32BE(sync.values[i]);
    EndBox(out, box);
}

// The fixed fields come to 78 bytes, the same that ReadVideoSampleEntry steps over, and the boxes
// describing the coding follow them.
void WriteVideoSampleEntry(ByteWriter& out, const Mp4VideoTrackInfo& video) {
    const CodecEntry* codec = LookUpSampleEntry(kVideoSampleEntries, video.videoCodec);
    uint32_t type = codec != nullptr ? codec->sampleEntry : 0;
    size_t entry = BeginBox(out, type);
    out.Fill(0, 6);
    out.U16BE(1);  // data reference index
    out.Fill(0, 2 + 2 + 12);
    out.U16BE(video.width);
    out.U16BE(video.height);
    out.U32BE(0x00480000);  // 72 dpi
    out.U32BE(0x00480000);
    out.U32BE(0);
    out.U16BE(1);  // frame count
    // The mark and the 30 zero bytes together fill the 32-byte compressor name, so the mark has to
    // be 2 bytes long. ReadVideoSampleEntry compares those bytes to set ourMark.
    out.Bytes(kCompressorMark, sizeof kCompressorMark);
    out.Fill(0, 30);
    out.U16BE(0x0018);  // depth
    out.U16BE(0xFFFF);
    if (type == FourCc("avc1")) WriteAvcC(out, video);
    // `codec` is not null here: the type is mp4v only when a row was found.
    if (type == FourCc("mp4v")) WriteVideoEsds(out, codec->objectType, video.mpeg4Config, video.mpeg4ConfigLength);
    EndBox(out, entry);
}

void WriteAvcC(ByteWriter& out, const Mp4VideoTrackInfo& video) {
    size_t box = BeginBox(out, FourCc("avcC"));
    WriteAvcConfig(out, video.avc);
    EndBox(out, box);
}

// The 23 in the length test is what the ES descriptor holds besides the configuration when lengths
// take one byte: 3 bytes of its own, 2 + 13 for the decoder config, 2 for the header of the
// specific info and 3 for the SL config. A configuration of 104 bytes gives 127, the most that 7
// bits hold; one of 105 switches every descriptor to the four-byte form.
void WriteVideoEsds(ByteWriter& out, uint32_t objectType, const uint8_t* config, uint32_t length) {
    // One-byte lengths while they fit (a configuration of up to 104 bytes).
    DescriptorLengthForm form = length + 23 <= 127 ? DESCRIPTOR_LENGTH_1 : DESCRIPTOR_LENGTH_4;
    size_t box = BeginFullBox(out, FourCc("esds"), 0, 0);
    size_t es = BeginDescriptor(out, 0x03, form);
    out.U16BE(0);   // ES ID
    out.U8(0x1F);   // priority 31
    size_t dc = BeginDescriptor(out, 0x04, form);
    out.U8(objectType);
    // Stream type 4 in the upper six bits, then an upstream bit of 0 and a reserved bit of 1.
    out.U8(0x11);   // visual stream
    out.U24BE(0);   // buffer size
    // The maximum bit rate; the average behind it is 0, which stands for no constant rate.
    out.U32BE(0x00200000);
    out.U32BE(0);
    if (length != 0) {
        size_t dsi = BeginDescriptor(out, 0x05, form);
        out.Bytes(config, length);
        EndDescriptor(out, dsi, form);
    }
    EndDescriptor(out, dc, form);
    // A sibling of the decoder config inside the ES descriptor, so it may begin only after that
    // one is closed. The value 2 is the predefined setting for MP4 files.
    size_t sl = BeginDescriptor(out, 0x06, form);
    out.U8(0x02);
    EndDescriptor(out, sl, form);
    EndDescriptor(out, es, form);
    EndBox(out, box);
}

void WriteAudioSampleEntry(ByteWriter& out, const Mp4AudioTrackInfo& audio) {
    const CodecEntry* codec = LookUpSampleEntry(kAudioSampleEntries, audio.audioCodec);
    uint32_t type = codec != nullptr ? codec->sampleEntry : 0;
    size_t entry = BeginBox(out, type);
    out.Fill(0, 6);
    out.U16BE(1);
    out.Fill(0, 2 + 2 + 4);  // version, revision, vendor
    out.U16BE(audio.channels);
    out.U16BE(16);
    out.U32BE(0);  // compression ID, packet size
    // The rate is 16.16, so 44100 becomes 0xAC440000. The codings without an esds have the 8000 Hz
    // constant, whatever sampleRate says.
    out.U32BE(type == FourCc("mp4a") ? (audio.sampleRate & 0xFFFFu) << 16 : kAudioEntryRate);
    if (type == FourCc("mp4a")) WriteAudioEsds(out, audio);
    if (type == FourCc("samr")) WriteDamr(out);
    EndBox(out, entry);
}

// AAC with its AudioSpecificConfig; MPEG audio by its object type alone.
void WriteAudioEsds(ByteWriter& out, const Mp4AudioTrackInfo& audio) {
    // The table gives MPEG audio 0x6B, which is replaced below 32000 Hz: 24000 Hz is written as
    // 0x69, 44100 Hz stays 0x6B.
    const bool aac = audio.audioCodec == AC_AAC;
    const CodecEntry* codec = LookUpSampleEntry(kAudioSampleEntries, audio.audioCodec);
    uint32_t objectType = codec != nullptr ? codec->objectType : 0;
    if (audio.audioCodec == AC_MPEG && audio.sampleRate < 32000) objectType = kMpeg2AudioObjectType;
    size_t box = BeginFullBox(out, FourCc("esds"), 0, 0);
    size_t es = BeginDescriptor(out, 0x03, DESCRIPTOR_LENGTH_4);
    out.U16BE(0);  // ES ID
    out.U8(0);     // flags
    size_t dc = BeginDescriptor(out, 0x04, DESCRIPTOR_LENGTH_4);
    out.U8(objectType);
    out.U8(0x15);  // audio stream
    out.U24BE(aac ? 296 : 0);
    out.U32BE(audio.bitRate);
    out.U32BE(audio.bitRate);
    // An AAC decoder is set up from these two bytes. MPEG audio has no such descriptor, so
    // ReadEsdsDecoderInfo reports failure for its esds while EsdsObjectType still works.
    if (aac) {
        size_t dsi = BeginDescriptor(out, 0x05, DESCRIPTOR_LENGTH_4);
        out.U16BE(AacAudioSpecificConfig(audio.sampleRate, audio.channels));
        EndDescriptor(out, dsi, DESCRIPTOR_LENGTH_4);
    }
    EndDescriptor(out, dc, DESCRIPTOR_LENGTH_4);
    size_t sl = BeginDescriptor(out, 0x06, DESCRIPTOR_LENGTH_4);
    out.U8(0x02);
    EndDescriptor(out, sl, DESCRIPTOR_LENGTH_4);
    EndDescriptor(out, es, DESCRIPTOR_LENGTH_4);
    EndBox(out, box);
}

void WriteDamr(ByteWriter& out) {
    size_t box = BeginBox(out, FourCc("damr"));
    out.U32BE(FourCc("FFMP"));  // vendor
    out.U8(0);                  // decoder version
    out.U16BE(0x81FF);          // mode set
    out.U8(0);                  // mode change period
    out.U8(1);                  // frames per sample
    EndBox(out, box);
}

// ---- Reading -------------------------------------------------------------

uint32_t VideoCodecOfSampleEntry(uint32_t type, uint32_t objectType) {
    // An object type of 0, as EsdsObjectType returns on failure, leads to the type's first row; an
    // unknown type gives 0.
    return LookUpCodec(kVideoSampleEntries, type, objectType);
}
uint32_t AudioCodecOfSampleEntry(uint32_t type, uint32_t objectType) {
    return LookUpCodec(kAudioSampleEntries, type, objectType);
}

// Returns 0 when the entry is too short or has no readable esds, which AudioCodecOfSampleEntry
// resolves to the first row of the type. The child boxes start 28 bytes into a version 0 body, 44
// in version 1 and 64 in version 2.
uint32_t AudioEntryObjectType(const Box& entry) {
    ByteReader in = entry.body;
    in.Skip(8);  // reserved, data reference index
    const uint32_t version = in.U16BE();
    // The sound sample description's fields of its version: 20 bytes, 16
    // more in version 1, 36 more in version 2.
    in.Skip(18 + (version == 1 ? 16 : version == 2 ? 36 : 0));
    Box esds;
    if (!in.ok() || !FindChild(in.Sub(in.remaining()), FourCc("esds"), &esds)) return 0;
    return EsdsObjectType(esds.body);
}

// Only the fixed fields are required. If the esds is missing or unreadable, the result is still
// kOk with the channels and rate of the entry itself; `out` is left untouched only when the fixed
// fields are cut short.
ReadResult ReadAudioSampleEntry(const Box& entry, AudioSampleEntry* out) {
    ByteReader in = entry.body;
    in.Skip(8);  // reserved, data reference index
    const uint32_t version = in.U16BE();
    in.Skip(6);  // revision, vendor
    AudioSampleEntry a;
    a.channels = in.U16BE();
    in.Skip(6);                       // sample size, compression ID, packet size
    a.sampleRate = in.U32BE() >> 16;  // 16.16
    if (!in.ok()) return ReadResult::kResync;
    in.Skip(version == 1 ? 16 : version == 2 ? 36 : 0);
    Box esds;
    AudioSpecificConfig config;
    const uint8_t* info = nullptr;
    uint32_t length = 0;
    if (entry.type == FourCc("mp4a") && in.ok() &&
        FindChild(in.Sub(in.remaining()), FourCc("esds"), &esds) &&
        ReadEsdsDecoderInfo(esds.body, &info, &length, &a.bitRate) == ReadResult::kOk &&
        ReadAudioSpecificConfig(info, length, &config)) {
        // The decoder's configuration goes before the entry, whose 16-bit integer part cannot hold
        // rates above 65535. A channel count of 0 in it names no number, so the entry's count
        // stays.
        a.sampleRate = config.sampleRate;
        if (config.channels != 0) a.channels = config.channels;
    }
    *out = a;
    return ReadResult::kOk;
}

// Returns 0 for a missing or truncated box and for versions above 1, so a caller must test for 0
// before dividing by it.
uint32_t ReadMvhdTimeScale(ByteReader moov) {
    Box mvhd;
    if (!FindChild(moov, FourCc("mvhd"), &mvhd)) return 0;
    ByteReader body = mvhd.body;
    const uint32_t version = body.U8();
    body.Skip(3);
    body.Skip(version == 1 ? 16 : 8);  // creation and modification times
    const uint32_t timeScale = body.U32BE();
    return body.ok() && version <= 1 ? timeScale : 0;
}

// The outputs are written even when the check at the end fails, so they count only after kOk. A
// time scale of 0 passes as kOk; ReadTrack tests for it separately.
ReadResult ReadMdhd(ByteReader body, uint32_t* timeScale, uint64_t* duration) {
    uint32_t version = body.U8();
    body.Skip(3);
    if (version == 1) {
        body.Skip(16);  // 64-bit creation and modification times
        *timeScale = body.U32BE();
        *duration = body.U64BE();
    } else {
        body.Skip(8);
        *timeScale = body.U32BE();
        *duration = body.U32BE();
    }
    return ReadResult::Check(body.ok() && version <= 1);
}

ReadResult ReadHdlr(ByteReader body, uint32_t* handlerType) {
    body.Skip(8);  // version/flags, component type
    *handlerType = body.U32BE();
    return ReadResult::Check(body.ok());
}

ReadResult ReadVideoSampleEntry(const Box& entry, VideoSampleEntry* out) {
    ByteReader in = entry.body;
    out->type = entry.type;
    in.Skip(24);  // reserved, data reference index, pre-defined, reserved
    out->width = in.U16BE();
    out->height = in.U16BE();
    in.Skip(14);  // resolutions, reserved, frame count
    const uint8_t* name = in.Take(32);
    in.Skip(4);   // depth, pre-defined
    // Must come before `name` is looked at, since a short body does not supply its 32 bytes.
    if (!in.ok()) return ReadResult::kResync;
    out->ourMark = name[0] == kCompressorMark[0] && name[1] == kCompressorMark[1];
    // A view of the boxes behind the fixed fields, where WriteVideoSampleEntry puts avcC or esds.
    out->extensions = in.Sub(in.remaining());
    return ReadResult::kOk;
}


namespace {

// The DecoderConfigDescriptor of an esds (ISO/IEC 14496-1, 7.2.6.6): its
// object type, its average bit rate and, when there is one, the decoder
// specific information.
ReadResult ReadDecoderConfig(ByteReader body, uint32_t* objectType, const uint8_t** info, uint32_t* length,
                             uint32_t* avgBitRate) {
    // Returns kOk without touching `info` and `length` when there is no specific information, so
    // callers set them beforehand. What `info` points to belongs to the body, not to the caller.
    body.Skip(4);  // version/flags
    uint32_t tag = 0;
    ByteReader es(nullptr, 0);
    if (!ReadDescriptor(body, &tag, &es) || tag != 0x03) return ReadResult::kResync;
    es.Skip(2);
    uint32_t flags = es.U8();
    // The optional fields follow in this order, each announced by its flag. A wrong skip would put
    // the reader off the decoder config's tag.
    if (flags & 0x80u) es.Skip(2);            // depends on ES ID
    if (flags & 0x40u) es.Skip(es.U8());      // URL
    if (flags & 0x20u) es.Skip(2);            // OCR ES ID
    ByteReader dc(nullptr, 0);
    if (!ReadDescriptor(es, &tag, &dc) || tag != 0x04) return ReadResult::kResync;
    *objectType = dc.U8();
    dc.Skip(8);  // stream type, buffer size, maxBitrate
    const uint32_t average = dc.U32BE();
    if (!dc.ok()) return ReadResult::kResync;
    if (avgBitRate != nullptr) *avgBitRate = average;
    ByteReader dsi(nullptr, 0);
    // Descriptors with other tags are passed over until the specific information turns up.
    while (dc.ok() && dc.remaining() > 0) {
        if (!ReadDescriptor(dc, &tag, &dsi)) return ReadResult::kResync;
        if (tag == 0x05) {
            *length = static_cast<uint32_t>(dsi.remaining());
            *info = dsi.cursor();
            return ReadResult::kOk;
        }
    }
    return ReadResult::kOk;
}

}  // namespace

ReadResult ReadEsdsDecoderInfo(ByteReader body, const uint8_t** info, uint32_t* length, uint32_t* avgBitRate) {
    uint32_t objectType = 0;
    *info = nullptr;
    *length = 0;
    // Stricter than ReadDecoderConfig: a missing specific information is a failure here. The
    // average bit rate may have been stored all the same.
    return ReadResult::Check(ReadDecoderConfig(body, &objectType, info, length, avgBitRate) == ReadResult::kOk &&
                             *info != nullptr);
}
uint32_t EsdsObjectType(ByteReader esdsBody) {
    uint32_t objectType = 0, length = 0;
    const uint8_t* info = nullptr;
    return ReadDecoderConfig(esdsBody, &objectType, &info, &length, nullptr) == ReadResult::kOk ? objectType : 0;
}

namespace {

// A table box: version/flags, entry count, entries of `entrySize` bytes that
// must lie inside the box.
bool ReadTable(ByteReader body, uint32_t entrySize, uint32_t* count, const uint8_t** entries) {
    body.Skip(4);
    *count = body.U32BE();
    // The product is taken in 64 bits: a count of 0x20000000 with 8-byte entries would wrap to 0
    // in 32 bits and pass. Bytes left over behind the entries are accepted.
    if (!body.ok() || uint64_t{*count} * entrySize > body.remaining()) return false;
    *entries = body.cursor();
    return true;
}

// With a constant size no table has to be there, so stszEntries may be used only when
// constantSampleSize is 0.
bool ReadStsz(ByteReader body, Mp4SampleTables* out) {
    body.Skip(4);
    out->constantSampleSize = body.U32BE();
    out->sampleCount = body.U32BE();
    if (!body.ok()) return false;
    out->stszEntries = body.cursor();
    return out->constantSampleSize != 0 || uint64_t{out->sampleCount} * 4 <= body.remaining();
}

// Keeps the entries as raw bytes; their count is not compared with them here.
bool ReadStsd(ByteReader body, Mp4SampleTables* out) {
    body.Skip(4);
    out->stsdCount = body.U32BE();
    out->stsdEntries = body.Sub(body.remaining());
    return body.ok();
}

}  // namespace

// A kOk says that the tables present fit their boxes, not that all needed ones are there: a
// missing box leaves its fields as they were. CountTrack relies on Mp4SampleCursor::Start to
// refuse tables that do not agree.
ReadResult ReadSampleTables(ByteReader stbl, Mp4SampleTables* out) {
    BoxWalker walker(stbl);
    Box box;
    bool ok = true;
    while (ok && walker.Next(&box)) {
        switch (box.type) {
        case FourCc("stsd"): ok = ReadStsd(box.body, out); break;
        case FourCc("stts"): ok = ReadTable(box.body, 8, &out->sttsCount, &out->sttsEntries); break;
        case FourCc("ctts"): ok = ReadTable(box.body, 8, &out->cttsCount, &out->cttsEntries); break;
        case FourCc("stss"):
            ok = ReadTable(box.body, 4, &out->stssCount, &out->stssEntries);
            // Tells an stss without entries, no sync samples, from a missing one, where all
            // samples are sync samples.
            out->hasStss = true;
            break;
        case FourCc("stsc"): ok = ReadTable(box.body, 12, &out->stscCount, &out->stscEntries); break;
        case FourCc("stco"):
            ok = ReadTable(box.body, 4, &out->chunkCount, &out->chunkOffsets);
            out->chunkOffsetSize = 4;
            break;
        // Shares its fields with stco, so the entry width has to be set along with the pointer; if
        // both boxes occur, the later one counts.
        case FourCc("co64"):
            ok = ReadTable(box.body, 8, &out->chunkCount, &out->chunkOffsets);
            out->chunkOffsetSize = 8;
            break;
        case FourCc("stsz"): ok = ReadStsz(box.body, out); break;
        default: break;
        }
    }
    // Next returns false at the end as well as on a malformed box, and only failed() tells the two
    // apart.
    return ReadResult::Check(ok && !walker.failed());
}

}  // namespace muxora
