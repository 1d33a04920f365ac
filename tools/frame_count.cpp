#include "frame_count.h"

#include <cstdio>
#include <vector>

#include "core/byte_io.h"
#include "formats/mp4/mp4_box.h"
#include "formats/mp4/mp4_sample_cursor.h"
#include "formats/mp4/mp4_structures.h"
#include "formats/ps/ps_structures.h"

namespace muxora::tool {

namespace {

constexpr uint32_t kPesClockRate = 45000;  // PTS bits 32 to 1
constexpr uint32_t kRtpVideoClockRate = 90000;
constexpr uint64_t kMaxMoovSize = 256u << 20;

}  // namespace

void CountFrame(FrameCounts& c, uint32_t dataType, bool intra, bool reference) {
    if (dataType == OUTPUT_VIDEO) ++(intra ? c.i : reference ? c.p : c.b);
    if (dataType == OUTPUT_AUDIO) ++c.audio;
    if (dataType == OUTPUT_PRIVATE) ++c.privateFrames;
}

void FrameCounts::Time(uint64_t tick) {
    if (!haveTime || tick < firstTick) firstTick = tick;
    if (!haveTime || tick > lastTick) lastTick = tick;
    haveTime = true;
}

FrameCounter::FrameCounter(uint32_t systemFormat) : systemFormat_(systemFormat) {
    counts_.splitsPB = systemFormat != SF_RTP;  // RTP marks I frames only
    counts_.ticksPerSecond = systemFormat == SF_RTP ? kRtpVideoClockRate : kPesClockRate;
}

void FrameCounter::Record(const OutputData& record) {
    if (record.pData == nullptr || record.dataType == OUTPUT_HEADER) return;
    if (systemFormat_ == SF_PS) ProgramStream(record);
    if (systemFormat_ == SF_TS) TransportStream(record);
    if (systemFormat_ == SF_RTP) Rtp(record);
}

// A frame's record begins with its pack header, system header and map, or
// (B frames, audio and private data after the first I frame) with its first
// PES packet, which carries the PTS and the piece-start mark. A record that
// begins with a PES packet without them continues a frame too large for one
// record. I frames are the ones with a system header in front.
void FrameCounter::ProgramStream(const OutputData& record) {
    const uint8_t* p = record.pData;
    const size_t n = record.dataLength;
    size_t at = 0;
    bool systemHeader = false;
    while (at + 4 <= n && GetU24BE(p + at) == 0x000001) {
        const uint8_t id = p[at + 3];
        if (id == ps::kPackStartCode) {
            ps::PackHeader pack;
            if (ps::ReadPackHeader(p + at, n - at, &pack) != ps::ReadResult::kOk) return;
            at += pack.length;
            continue;
        }
        if (id == ps::kSystemHeaderCode || id == ps::kStreamMapId || id == ps::kPaddingStreamId) {
            const uint32_t size = ps::LengthPrefixedUnitSize(p + at, n - at);
            if (size == 0) return;
            systemHeader = systemHeader || id == ps::kSystemHeaderCode;
            at += size;
            continue;
        }
        ps::PesHeader pes;
        if (ps::ReadPesHeader(p + at, n - at, &pes) != ps::ReadResult::kOk) return;
        if (!pes.hasPts || !pes.startsFrame) return;
        CountFrame(counts_, record.dataType, systemHeader, pes.priority);
        counts_.Time(pes.clock45k);
        return;
    }
}

namespace {

// The payload of the top-level moov box: its position and size.
bool FindMoov(FILE* f, uint64_t fileSize, uint64_t* at, uint64_t* size) {
    uint64_t position = 0;
    while (position + 8 <= fileSize) {
        uint8_t h[16];
        const size_t want = fileSize - position >= 16 ? 16 : 8;
        if (fseeko(f, static_cast<off_t>(position), SEEK_SET) != 0 ||
            std::fread(h, 1, want, f) != want) {
            return false;
        }
        uint64_t boxSize = GetU32BE(h);
        uint64_t headerSize = 8;
        if (boxSize == 1) {
            if (want < 16) return false;
            boxSize = GetU64BE(h + 8);
            headerSize = 16;
        } else if (boxSize == 0) {
            boxSize = fileSize - position;
        }
        if (boxSize < headerSize || boxSize > fileSize - position) return false;
        if (GetU32BE(h + 4) == FourCc("moov")) {
            *at = position + headerSize;
            *size = boxSize - headerSize;
            return true;
        }
        position += boxSize;
    }
    return false;
}

struct TrackSummary {
    uint32_t handler = 0;
    uint32_t timeScale = 0;
    Mp4SampleTables tables;
};

bool ReadTrack(ByteReader trak, TrackSummary* t) {
    Box mdia, minf, stbl, box;
    if (!FindChild(trak, FourCc("mdia"), &mdia)) return false;
    BoxWalker walker(mdia.body);
    uint64_t duration = 0;
    bool ok = true;
    while (ok && walker.Next(&box)) {
        if (box.type == FourCc("mdhd")) {
            ok = static_cast<bool>(ReadMdhd(box.body, &t->timeScale, &duration));
        }
        if (box.type == FourCc("hdlr")) ok = static_cast<bool>(ReadHdlr(box.body, &t->handler));
        if (box.type == FourCc("minf")) minf = box;
    }
    return ok && !walker.failed() && t->timeScale != 0 &&
           FindChild(minf.body, FourCc("stbl"), &stbl) && ReadSampleTables(stbl.body, &t->tables);
}

// Counts one track's frames; false when its tables do not hold together.
bool CountTrack(const TrackSummary& t, FrameCounts* c) {
    const bool video = t.handler == FourCc("vide");
    if (!video && t.handler != FourCc("soun")) return true;
    Mp4SampleCursor cursor;
    if (!cursor.Start(t.tables)) return false;
    // Each audio frame is a chunk of its own (G.711 has a sample a byte).
    if (!video) c->audio += t.tables.chunkCount;
    Mp4Sample s;
    bool first = true;
    uint64_t firstStart = 0, lastStart = 0;
    while (cursor.Next(&s)) {
        if (video) ++(s.key ? c->i : c->predicted);
        if (!s.hasTime) continue;
        lastStart = s.decodeEnd - s.delta;
        if (first) firstStart = lastStart;
        first = false;
    }
    // The video track dates the frames; G.711 counts a sample a byte, so
    // an audio track's span only stands in for missing video.
    if (!first && (video || !c->haveTime)) {
        c->haveTime = true;
        c->lastTick = (lastStart - firstStart) * c->ticksPerSecond / t.timeScale;
    }
    return true;
}

}  // namespace

bool CountMp4Samples(const std::string& path, FrameCounts* counts, std::string* why) {
    *counts = FrameCounts{};
    counts->splitsPB = false;
    counts->ticksPerSecond = 1000000;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *why = "cannot open it";
        return false;
    }
    uint64_t at = 0, size = 0;
    std::vector<uint8_t> moov;
    bool found = false;
    if (fseeko(f, 0, SEEK_END) == 0) {
        const off_t end = ftello(f);
        found = end > 0 && FindMoov(f, static_cast<uint64_t>(end), &at, &size) && size <= kMaxMoovSize;
    }
    if (found) {
        moov.resize(static_cast<size_t>(size));
        found = fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 &&
                std::fread(moov.data(), 1, moov.size(), f) == moov.size();
    }
    std::fclose(f);
    if (!found) {
        *why = "no moov box";
        return false;
    }
    BoxWalker walker(ByteReader(moov.data(), moov.size()));
    Box box;
    while (walker.Next(&box)) {
        if (box.type != FourCc("trak")) continue;
        TrackSummary track;
        if (!ReadTrack(box.body, &track) || !CountTrack(track, counts)) {
            *why = "a track of the moov cannot be read";
            return false;
        }
    }
    if (walker.failed()) *why = "the moov box is malformed";
    return !walker.failed();
}

}  // namespace muxora::tool
