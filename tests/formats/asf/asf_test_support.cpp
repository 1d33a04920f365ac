/*
 * Builds ASF input for the tests and takes finished ASF bytes apart again. WriteAsf runs a packer
 * from Init to Stop over patterned frames, while ReadAsf walks one reader through the header
 * block, the data packets and an optional index, filling an AsfFile as it goes. Each early return
 * leaves `ok` false with whatever was read so far, so a test must check `ok` before trusting the
 * rest. FrameBytes is a pure function of length and index, which lets a test recompute the payload
 * it expects.
 */
#include "formats/asf/asf_test_support.h"

#include <gtest/gtest.h>

#include <cctype>

#include "core/media_header.h"
#include "formats/asf/asf_packer.h"
#include "formats/asf/asf_parser.h"
#include "support/frame_infos.h"
#include "support/test_files.h"

namespace muxora::testing {

using namespace asf;

// `high` holds the first digit of a pair, or -1 between pairs, so spaces may even split a pair: "4
// 1 [size] ff" gives 0x41, 0xFF. Letters a to f outside brackets count as digits, and an odd digit
// at the end is dropped.
Bytes Hex(const std::string& text) {
    Bytes out;
    int high = -1;
    int depth = 0;
    for (char c : text) {
        if (c == '[') ++depth;
        if (c == ']') --depth;
        if (depth > 0 || !std::isxdigit(static_cast<unsigned char>(c))) continue;
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

namespace {

struct Collect : PayloadSink {
    AsfFile* file;
    uint32_t packet;
    // Copies the bytes and clears the pointer, because ReadAsfFile reads from a temporary buffer
    // that is gone by the time a test looks at the payloads.
    bool Take(const Payload& p) override {
        AsfPayloadSeen seen;
        seen.packet = packet;
        seen.payload = p;
        seen.payload.data = nullptr;
        seen.data.assign(p.data, p.data + p.length);
        file->payloads.push_back(seen);
        return true;
    }
};

}  // namespace

AsfFile ReadAsf(const Bytes& bytes) {
    AsfFile f;
    ByteReader in(bytes.data(), bytes.size());
    uint64_t size = 0;
    if (!ReadHeaderObjectHead(in, &size) || size > bytes.size()) return f;
    f.headerObjectSize = static_cast<uint32_t>(size);
    // `size` counts the whole Header Object, and its head is already consumed, hence the
    // subtraction.
    if (!ReadHeaderObjects(in.Sub(size - kHeaderObjectSize), &f.header)) return f;
    if (!ReadDataObjectHeader(in, &f.header.data)) return f;
    uint32_t packetSize = f.header.file.maxPacketSize;
    // With a packet size of 0 the loop below would never advance.
    if (packetSize == 0) return f;
    // Packets up to the Data Object's end, or to the end of a stream.
    uint64_t dataEnd = f.header.data.size != 0 ? size + f.header.data.size : bytes.size();
    // The second condition stops the loop when the Data Object claims more bytes than are there.
    while (in.position() + packetSize <= dataEnd && in.remaining() >= packetSize) {
        const uint8_t* p = in.Take(packetSize);
        Collect sink;
        sink.file = &f;
        // The packet is stored only after it parses, so the current count is the index it will
        // get.
        sink.packet = static_cast<uint32_t>(f.packets.size());
        if (!ReadDataPacket(p, packetSize, sink)) return f;
        f.packets.emplace_back(p, p + packetSize);
    }
    Guid guid;
    uint64_t indexSize = 0;
    // The index is optional: without one, `hasIndex` stays false and the file still counts as ok.
    if (in.remaining() >= kObjectHeaderSize && ReadObjectHeader(in, &guid, &indexSize) &&
        SameGuid(guid, kSimpleIndexObject) && indexSize >= kObjectHeaderSize) {
        f.hasIndex = ReadSimpleIndex(in.Sub(indexSize - kObjectHeaderSize), &f.index);
        ByteReader e = f.index.entries;
        for (uint32_t i = 0; f.hasIndex && i < f.index.count; ++i) {
            IndexEntry entry;
            entry.packetNumber = e.U32LE();
            entry.packetCount = e.U16LE();
            f.entries.push_back(entry);
        }
    }
    f.ok = true;
    return f;
}

Bytes AsfHeader(uint32_t videoCodec, uint32_t audioCodec, uint32_t channels, uint32_t bits,
                uint32_t rate, uint32_t bitRate) {
    MediaInfoHeader h = NewMediaInfoHeader();
    h.systemFormat = SF_PS;
    h.videoCodec = static_cast<uint16_t>(videoCodec);
    h.audioCodec = static_cast<uint16_t>(audioCodec);
    h.audioChannels = static_cast<uint8_t>(channels);
    h.audioBitsPerSample = static_cast<uint8_t>(bits);
    h.audioSampleRate = rate;
    h.audioBitRate = bitRate;
    const auto* p = reinterpret_cast<const uint8_t*>(&h);
    return Bytes(p, p + sizeof h);
}

FrameInfo AsfVideoInfo(uint32_t type, uint32_t stamp, float interval, uint32_t width,
                       uint32_t height) {
    return VideoInfo(type, stamp, width, height, interval);
}

FrameInfo AsfAudioInfo(uint32_t stamp, float interval) {
    FrameInfo f = AudioInfo(stamp, interval);
    f.frameNumber = 0xFFFFFFFFu;
    return f;
}

Bytes FrameBytes(const InFrame& f, uint32_t index) {
    Bytes b(f.length);
    // Frame 2 starts 2, 15, 28. Values wrap at 256, so indexes 256 apart give the same pattern.
    for (uint32_t i = 0; i < f.length; ++i) b[i] = static_cast<uint8_t>(i * 13 + index);
    return b;
}

void WriteAsf(const std::string& path, const std::vector<InFrame>& frames, uint32_t videoCodec,
              uint32_t audioCodec, uint32_t packSize) {
    AsfPacker packer;
    Bytes header = AsfHeader(videoCodec, audioCodec);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(packer.Init(), MUXORA_OK);
    ASSERT_EQ(packer.SetMediaInfo(header.data(), packSize), MUXORA_OK);
    ASSERT_EQ(packer.OpenTargetFile(path.c_str()), MUXORA_OK);
    packer.Start(STAGE_RUNNING);
    for (uint32_t i = 0; i < frames.size(); ++i) {
        const InFrame& f = frames[i];
        Bytes data = FrameBytes(f, i);
        FrameInfo info = f.type == FRAME_AUDIO ? AsfAudioInfo(f.stamp, f.interval)
                                               : AsfVideoInfo(f.type, f.stamp, f.interval);
        ASSERT_EQ(packer.InputFrame(data.data(), f.length, &info), MUXORA_OK) << i;
    }
    ASSERT_EQ(packer.Stop(), MUXORA_OK);
}

AsfFile ReadAsfFile(const std::string& path) { return ReadAsf(ReadFileBytes(path)); }

uint32_t ParseAsfFile(const std::string& path, RecordingPacker* sink, uint32_t* percentResult,
                      std::vector<uint32_t>* percents) {
    AsfParser parser;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(parser.Init(), MUXORA_OK);
    return RunFileParser(parser, path, sink, percentResult, percents);
}

}  // namespace muxora::testing
