// What the muxora tool needs of the MP4 family: detection by the file type
// box, the codecs from the moov, and the frames of a written file as its
// moov lists them.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_io.h"
#include "core/stage_factories.h"
#include "formats/mp4/mp4_box.h"
#include "formats/mp4/mp4_packer.h"
#include "formats/mp4/mp4_parser.h"
#include "formats/mp4/mp4_sample_cursor.h"
#include "formats/mp4/mp4_structures.h"

namespace muxora {

namespace {

constexpr uint64_t kMaxMoovSize = 256u << 20;

// Whether the top-level boxes within the first bytes show a fragmented
// file: a movie fragment, or a moov that announces fragments with mvex
// (ISO/IEC 14496-12, 8.8).
bool ShowsFragments(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at + 8 <= size) {
        const uint32_t type = GetU32BE(data + at + 4);
        uint64_t boxSize = GetU32BE(data + at);
        size_t headerSize = 8;
        if (boxSize == 1 && at + 16 <= size) {
            boxSize = GetU64BE(data + at + 8);
            headerSize = 16;
        }
        if (type == FourCc("moof")) return true;
        if (boxSize < headerSize) return false;  // to the end, or broken
        if (type == FourCc("moov") && boxSize <= size - at) {
            Box mvex;
            ByteReader body(data + at + headerSize, static_cast<size_t>(boxSize) - headerSize);
            return FindChild(body, FourCc("mvex"), &mvex);
        }
        if (boxSize > size - at) return false;
        at += static_cast<size_t>(boxSize);
    }
    return false;
}

// A file type box first (ISO/IEC 14496-12, 4.3); the codecs come from the
// moov, read from the whole file.
bool SniffMp4(const uint8_t* data, size_t size, SniffResult* out) {
    if (size < 8 || std::memcmp(data + 4, "ftyp", 4) != 0) return false;
    out->header = SniffedHeader(SF_MP4, VC_H264);
    if (ShowsFragments(data, size)) out->unsupported = "fragmented MP4 is not supported";
    return true;
}

// Sample entries (ISO/IEC 14496-12, 8.5.2) of codings no packer takes, by
// the names readers know them by.
struct EntryName {
    char type[5];
    const char* name;
};
constexpr EntryName kForeignEntries[] = {
    {"hvc1", "HEVC"}, {"hev1", "HEVC"}, {"vp08", "VP8"},   {"vp09", "VP9"},     {"av01", "AV1"},
    {"avc3", "H.264 with in-band parameter sets"},          {"Opus", "Opus"},    {"fLaC", "FLAC"},
    {"ac-3", "AC-3"}, {"ec-3", "E-AC-3"}, {"mp4s", "MPEG-4 systems"}, {"tx3g", "3GPP timed text"},
};

std::string EntryText(uint32_t type) {
    const char code[5] = {static_cast<char>(type >> 24), static_cast<char>(type >> 16),
                          static_cast<char>(type >> 8), static_cast<char>(type), '\0'};
    for (const EntryName& e : kForeignEntries) {
        if (FourCc(e.type) == type) return std::string(e.name) + " (" + code + ")";
    }
    return std::string("the coding ") + code;
}

uint32_t DescribeMp4File(const char* path, SniffResult* out) {
    Mp4Parser::Examination seen;
    const uint32_t rc = Mp4Parser::DescribeFile(path, &out->header, &seen);
    if (seen.unknownVideoEntry != 0) {
        out->unsupported = "video: " + EntryText(seen.unknownVideoEntry) + " is not supported; nothing written";
        return MUXORA_OK;
    }
    if (rc != MUXORA_OK) {
        if (seen.problem != nullptr) out->unreadable = seen.problem;
        return rc;
    }
    if (seen.unknownAudioEntry != 0) {
        out->leftOut = "audio: " + EntryText(seen.unknownAudioEntry) + " is not supported; left out";
    }
    if (seen.samplesPastEnd > 0) {
        out->cut = "has a sample table that points past the end of the file: " +
                   std::to_string(seen.samplesPastEnd) + " of its " + std::to_string(seen.samples) +
                   " samples are not in it";
    }
    return MUXORA_OK;
}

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

// The frames of an MP4 file as its moov lists them: samples per track, sync
// samples, and the span of the decode times. False with a reason when the
// file holds no readable moov.
bool CountMp4Samples(const char* path, FrameCounts* counts, std::string* why) {
    *counts = FrameCounts{};
    counts->splitsPB = false;
    counts->ticksPerSecond = 1000000;
    FILE* f = std::fopen(path, "rb");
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

class Mp4FrameCounter final : public FrameCounter {
public:
    void Record(const OutputData&) override {}
    bool CountsLive() const override { return false; }
    bool ReadBack(const char* path, std::string* why) override {
        return CountMp4Samples(path, &counts_, why);
    }
};

}  // namespace

const FamilyProbe kMp4Probe = {"mp4", SF_MP4, SniffMp4, DescribeMp4File, /*fileMode=*/true, nullptr,
                               ".mp4 .mov", /*hasHeader=*/false, nullptr, NewFrameCounter<Mp4FrameCounter>,
                               Mp4Packer::CarriesAudio, /*fileOnly=*/true, nullptr, Mp4Packer::AutoSwitchName,
                               nullptr,
                               // a device's private frames: no track for them
                               /*refusedFrameTypes=*/1u << FRAME_PRIVATE};

}  // namespace muxora
