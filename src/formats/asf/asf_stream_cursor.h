// Reads the data packets of an ASF file for one stream, in order, and
// rebuilds that stream's media objects from their payloads, each payload
// placed by its offset into the object. Each stream has a cursor of its
// own, so a packet is read once per stream that wants it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/file_mode_reader.h"
#include "formats/asf/asf_structures.h"

namespace muxora {

// Where the data packets lie in the file.
struct AsfDataLayout {
    FileModeReader* file = nullptr;
    uint64_t firstPacket = 0;  // file position of packet 0
    uint32_t packetSize = 0;
    uint64_t packetCount = 0;  // with a cut last packet, if any
    uint32_t lastPacketSize = 0;  // the cut last packet's bytes; 0 when it is whole
};

struct AsfMediaObject {
    std::vector<uint8_t> bytes;  // capacity grows to the largest object
    uint32_t length = 0;
    uint32_t presentationMs = 0;  // as stored, preroll included
    bool keyFrame = false;
};

class AsfStreamCursor final : private asf::PayloadSink {
public:
    // Largest media object we take (as large as the other parsers' frame
    // buffers).
    static constexpr uint32_t kMaxObjectSize = 0x200000;

    enum Result : uint32_t { OBJECT = 0, END = 1 };

    void Start(const AsfDataLayout& layout, uint32_t streamNumber);
    // The next whole media object: OBJECT, END after the last packet, or
    // MUXORA_E_FILE when the file cannot be read as it was at the start.
    uint32_t Next(AsfMediaObject* object);
    // Packets parsed so far.
    uint64_t packetsRead() const { return nextPacket_; }
    // Media objects left out: incomplete or damaged, and those larger than
    // kMaxObjectSize.
    uint32_t dropped() const { return dropped_; }
    uint32_t oversized() const { return oversized_; }

private:
    struct Record {
        uint32_t objectNumber;
        uint32_t offset;
        uint32_t objectSize;
        uint32_t presentationMs;
        bool keyFrame;
        const uint8_t* data;
        uint32_t length;
    };

    bool Take(const asf::Payload& payload) override;
    uint32_t ReadNextPacket();
    void Begin(const Record& r, AsfMediaObject* object);
    bool Place(const Record& r, AsfMediaObject* object);
    bool EndObject(AsfMediaObject* object);

    AsfDataLayout layout_;
    uint32_t stream_ = 0;
    // Packets are read in runs into one buffer; records point into it.
    std::vector<uint8_t> run_;
    uint64_t runFirst_ = 0;
    uint32_t runCount_ = 0;
    uint64_t nextPacket_ = 0;
    std::vector<Record> records_;
    size_t recordAt_ = 0;
    // The object being rebuilt.
    bool open_ = false;
    uint32_t objectNumber_ = 0;
    uint32_t objectSize_ = 0;  // 0: not given; the object ends where the next begins
    uint32_t collected_ = 0;
    bool damaged_ = false;
    uint32_t dropped_ = 0;
    uint32_t oversized_ = 0;
};

}  // namespace muxora
