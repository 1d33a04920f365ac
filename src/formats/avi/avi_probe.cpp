// What the muxora tool needs of the AVI family: detection by the RIFF "AVI "
// form, the codecs from the header list, the frames of a written file as
// its idx1 index lists them, and the names of the files the packer cuts.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_io.h"
#include "core/stage_factories.h"
#include "core/target_file.h"
#include "formats/avi/avi_packer.h"
#include "formats/avi/avi_parser.h"
#include "formats/avi/avi_structures.h"

namespace muxora {

namespace {

bool SniffAvi(const uint8_t* data, size_t size, SniffResult* out) {
    if (size < 12 || GetU32LE(data) != RiffCode("RIFF") || GetU32LE(data + 8) != RiffCode("AVI ")) {
        return false;
    }
    out->header = SniffedHeader(SF_AVI, VC_H264);
    return true;
}

uint32_t DescribeAviFile(const char* path, SniffResult* out) {
    return AviParser::DescribeFile(path, &out->header);
}

// The top-level chunks of the first RIFF form: the header list and idx1.
bool ReadTopLevel(FILE* f, AviHeaderList* list, std::vector<uint8_t>* index, std::string* why) {
    uint8_t head[kListHeaderSize];
    if (std::fread(head, 1, sizeof head, f) != sizeof head || GetU32LE(head) != RiffCode("RIFF") ||
        GetU32LE(head + 8) != RiffCode("AVI ")) {
        *why = "no RIFF AVI form";
        return false;
    }
    uint64_t end = uint64_t{8} + GetU32LE(head + 4);
    bool haveList = false;
    for (uint64_t at = kListHeaderSize; at + kChunkHeaderSize <= end;) {
        if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0 || std::fread(head, 1, sizeof head, f) < 8) break;
        ChunkHeader h = ReadChunkHeader(head);
        if (h.code == RiffCode("LIST") && GetU32LE(head + 8) == RiffCode("hdrl") && h.size <= (1u << 20)) {
            std::vector<uint8_t> hdrl(h.size - 4);
            haveList = std::fread(hdrl.data(), 1, hdrl.size(), f) == hdrl.size() &&
                       ReadHeaderList(ByteReader(hdrl.data(), hdrl.size()), list);
        } else if (h.code == RiffCode("idx1")) {
            index->resize(size_t{h.size / kIndexEntrySize} * kIndexEntrySize);
            if (fseeko(f, static_cast<off_t>(at + kChunkHeaderSize), SEEK_SET) != 0 ||
                std::fread(index->data(), 1, index->size(), f) != index->size()) {
                *why = "its idx1 index is cut short";
                return false;
            }
        }
        at += ChunkExtent(h.size);
    }
    if (!haveList) *why = "no readable header list";
    return haveList;
}

// The frames of an AVI file as its index lists them: key and other video
// chunks (AVI does not tell P from B), audio chunks, and the span of the
// video's decode times from its stream rate.
class AviFrameCounter final : public FrameCounter {
public:
    AviFrameCounter() : FrameCounter(1000000, /*splitsPB=*/false) {}
    void Record(const OutputData&) override {}
    bool CountsLive() const override { return false; }
    bool ReadBack(const char* path, std::string* why) override {
        FILE* f = std::fopen(path, "rb");
        if (f == nullptr) {
            *why = "cannot open it";
            return false;
        }
        AviHeaderList list;
        std::vector<uint8_t> index;
        bool ok = ReadTopLevel(f, &list, &index, why);
        std::fclose(f);
        if (!ok) return false;
        uint64_t video = 0;
        for (size_t at = 0; at + kIndexEntrySize <= index.size(); at += kIndexEntrySize) {
            AviIndexEntry e = ReadIndexEntry(&index[at]);
            if (e.chunkId == RiffCode("00dc") || e.chunkId == RiffCode("00db")) {
                ++video;
                ++((e.flags & AVIIF_KEYFRAME) ? counts_.i : counts_.predicted);
            } else if (e.chunkId == RiffCode("01wb")) {
                ++counts_.audio;
            }
        }
        if (video != 0 && list.video >= 0) {
            const AviStreamHeader& h = list.streams[list.video].header;
            if (h.rate != 0) counts_.Time(0);
            if (h.rate != 0) counts_.Time((video - 1) * h.scale * uint64_t{1000000} / h.rate);
        }
        return true;
    }
};

std::string CodeText(uint32_t code) {
    std::string text = {static_cast<char>(code), static_cast<char>(code >> 8), static_cast<char>(code >> 16),
                        static_cast<char>(code >> 24)};
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// How an AVI file ends: inside a chunk or list whose size runs past the end
// (the movi list of a file cut short, with its idx1 index lost), told by
// the top-level chunk and, inside a RIFF form, by its child.
std::string AviCutShort(const char* path, uint64_t size) {
    std::vector<uint8_t> head;
    uint64_t at = 0, position = 0;
    // A chunk's code, extent with its pad byte, and the size it declares.
    uint64_t declared = 0;
    auto chunkAt = [&](uint64_t where, uint32_t* code, uint64_t* extent, uint32_t* form) {
        if (!ReadFileSpan(path, where, where + kListHeaderSize <= size ? where + kListHeaderSize : size,
                          kListHeaderSize, &head, &at) ||
            head.size() < kChunkHeaderSize || at != where) {
            return false;
        }
        *code = GetU32LE(head.data());
        *extent = ChunkExtent(GetU32LE(head.data() + 4));
        declared = kChunkHeaderSize + uint64_t{GetU32LE(head.data() + 4)};
        *form = head.size() >= kListHeaderSize ? GetU32LE(head.data() + 8) : 0;
        return true;
    };
    while (position < size) {
        uint32_t code = 0, form = 0;
        uint64_t extent = 0;
        if (!chunkAt(position, &code, &extent, &form)) {
            return "ends inside a chunk header: " + LeftOutBytes(size - position);
        }
        // The pad byte of the last chunk may be missing.
        if (declared > size - position) {
            const uint64_t whole = declared;
            const std::string chunk = code == RiffCode("RIFF")   ? "its RIFF form"
                                      : code == RiffCode("LIST") ? "its " + CodeText(form) + " list"
                                                                 : "its " + CodeText(code) + " chunk";
            std::string where = chunk;
            if (code == RiffCode("RIFF") || code == RiffCode("LIST")) {
                for (uint64_t child = position + kListHeaderSize; child < size;) {
                    uint32_t childCode = 0, childForm = 0;
                    uint64_t childExtent = 0;
                    if (!chunkAt(child, &childCode, &childExtent, &childForm)) break;
                    if (declared > size - child) {
                        where = childCode == RiffCode("LIST") ? "the " + CodeText(childForm) + " list of " + chunk
                                                               : "a " + CodeText(childCode) + " chunk of " + chunk;
                        if (childCode == RiffCode("LIST") && childForm == RiffCode("movi")) {
                            where += ", before the idx1 index";
                        }
                        break;
                    }
                    child += childExtent;
                }
            }
            return "ends inside " + where + ": " + std::to_string(size - position) + " of the " +
                   std::to_string(whole) + " bytes " + chunk + " declares are there";
        }
        position += extent;
    }
    return "";
}

}  // namespace

const FamilyProbe kAviProbe = {"avi", SF_AVI, SniffAvi, DescribeAviFile, /*fileMode=*/true, nullptr,
                               ".avi", /*hasHeader=*/false, nullptr, NewFrameCounter<AviFrameCounter>,
                               AviPacker::CarriesAudio, /*fileOnly=*/true, nullptr, AutoSwitchPath, nullptr,
                               // a device's private frames: no stream for them
                               /*refusedFrameTypes=*/1u << FRAME_PRIVATE, /*handsOnPrivate=*/false, AviCutShort,
                               /*readingDates=*/true};

}  // namespace muxora
