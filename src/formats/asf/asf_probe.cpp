// What the muxora tool needs of the ASF family: detection by the Header
// Object's GUID, the codecs from the stream properties, and the frames of a
// written file as AsfParser reads them back.
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_io.h"
#include "core/platform/platform.h"
#include "core/stage_factories.h"
#include "formats/asf/asf_object.h"
#include "formats/asf/asf_packer.h"
#include "formats/asf/asf_parser.h"

namespace muxora {

namespace {

bool SniffAsf(const uint8_t* data, size_t size, SniffResult* out) {
    if (size < asf::kObjectHeaderSize || !asf::SameGuid(data, asf::kHeaderObject)) return false;
    out->header = SniffedHeader(SF_ASF, VC_NONE);
    return true;
}

uint32_t DescribeAsfFile(const char* path, SniffResult* out) {
    return AsfParser::DescribeFile(path, &out->header);
}

// How an ASF file ends: inside a top-level object (the data object of a
// file cut short, its index lost) whose size runs past the end.
std::string AsfCutShort(const char* path, uint64_t size) {
    std::vector<uint8_t> head;
    uint64_t at = 0;
    for (uint64_t position = 0; position < size;) {
        const uint64_t end = size - position >= asf::kObjectHeaderSize ? position + asf::kObjectHeaderSize : size;
        if (!ReadFileSpan(path, position, end, asf::kObjectHeaderSize, &head, &at) || at != position) return "";
        if (head.size() < asf::kObjectHeaderSize) {
            return "ends inside an object header: " + LeftOutBytes(head.size());
        }
        const uint64_t objectSize = GetU64LE(head.data() + 16);
        if (objectSize < asf::kObjectHeaderSize) return "";  // damaged: the parser tells it
        if (objectSize > size - position) {
            const char* name = asf::SameGuid(head.data(), asf::kDataObject)          ? "data object"
                               : asf::SameGuid(head.data(), asf::kHeaderObject)      ? "header object"
                               : asf::SameGuid(head.data(), asf::kSimpleIndexObject) ? "simple index object"
                                                                                     : "last object";
            return std::string("ends inside its ") + name + ": " + std::to_string(size - position) + " of its " +
                   std::to_string(objectSize) + " bytes are there";
        }
        position += objectSize;
    }
    return "";
}

// Counts what the parser hands on.
class CountingPacker final : public FrameSink {
public:
    explicit CountingPacker(FrameCounts* counts) : counts_(counts) {}
    uint32_t OpenTargetFile(const char*) override { return MUXORA_OK; }
    uint32_t SwitchTargetFile(const char*) override { return MUXORA_OK; }
    uint32_t InputFrame(const uint8_t*, uint32_t, FrameInfo* info) override {
        uint32_t type = info->frameType;
        bool audio = type == FRAME_AUDIO;
        counts_->Count(audio ? OUTPUT_AUDIO : OUTPUT_VIDEO, type == FRAME_I, type == FRAME_P);
        if (!audio || !hasVideo_) counts_->Time(info->timeStamp);
        hasVideo_ = hasVideo_ || !audio;
        return MUXORA_OK;
    }

private:
    FrameCounts* counts_;
    bool hasVideo_ = false;
};

// The packets tell their frames only with the header's stream numbers: the
// written file is read back whole.
class AsfFrameCounter final : public FrameCounter {
public:
    AsfFrameCounter() : FrameCounter(1000) {}
    void Record(const OutputData&) override {}
    bool CountsLive() const override { return false; }
    bool ReadBack(const char* path, std::string* why) override {
        counts_ = FrameCounts{};
        counts_.ticksPerSecond = 1000;
        CountingPacker counter(&counts_);
        AsfParser parser;
        parser.SetTargetPacker(&counter);
        uint32_t rc = parser.OpenSourceFile(path);
        uint32_t percent = 0;
        while (rc == MUXORA_OK && percent < 100) {
            rc = parser.GetPercent(&percent);
            if (percent < 100) ThreadSleepMs(1);
        }
        parser.Stop();
        if (rc != MUXORA_OK) *why = "it cannot be read as ASF";
        return rc == MUXORA_OK;
    }
};

}  // namespace

const FamilyProbe kAsfProbe = {"asf", SF_ASF, SniffAsf, DescribeAsfFile, /*fileMode=*/true, nullptr,
                               ".asf", /*hasHeader=*/false, nullptr,
                               NewFrameCounter<AsfFrameCounter>, AsfPacker::CarriesAudio, /*fileOnly=*/true,
                               nullptr, nullptr, nullptr,
                               // a device's private frames: no stream for them
                               /*refusedFrameTypes=*/1u << FRAME_PRIVATE, /*handsOnPrivate=*/false, AsfCutShort};

}  // namespace muxora
