// Length-prefixed H.264 (ISO/IEC 14496-15, 5.3) into Annex B: the decoder
// configuration record read and written, frames rewritten.
#include "codec/avc_config.h"

#include <gtest/gtest.h>

#include <vector>

namespace muxora {
namespace {

using Bytes = std::vector<uint8_t>;

// version 1, profile 66, compatibility C0, level 30, lengthSizeMinusOne
// (low 2 bits of the fifth byte), one SPS, one PPS.
Bytes Record(uint8_t lengthByte) {
    // The low bits give 4-byte lengths for 0xFF, 2-byte for 0xFD, 1-byte for 0xFC and 3-byte for
    // 0xFE. In 0xE1 the low five bits count the SPS units and the upper three are reserved ones.
    return {0x01, 0x42, 0xC0, 0x1E, lengthByte,
            0xE1, 0x00, 0x04, 0x67, 0x42, 0xC0, 0x1E,  // 1 SPS of 4 bytes
            0x01, 0x00, 0x02, 0x68, 0xCE};             // 1 PPS of 2 bytes
}

// Reads the record, converts one frame with it and hands back just the bytes written. A refused
// frame gives an empty vector, which is what the failing rows expect. The record check is an
// EXPECT because gtest's ASSERT macros need a function returning void.
Bytes Converted(const Bytes& record, const Bytes& frame, bool* ok) {
    AvcConfig config;
    EXPECT_EQ(ReadAvcConfig(ByteReader(record.data(), record.size()), &config), ReadResult::kOk);
    Bytes out(256);
    size_t written = 0;
    *ok = AvcFrameToAnnexB(config, frame.data(), frame.size(), out.data(), out.size(), &written);
    out.resize(*ok ? written : 0);
    return out;
}

TEST(AvcConfig, FramesBecomeAnnexBWithTheParameterSetsBeforeIdrPictures) {
    struct Case {
        const char* what;
        uint8_t lengthByte;
        Bytes frame;
        bool ok;
        Bytes annexB;
    };
    // In the first case the sets go ahead of the delimiter too, not just ahead of the IDR slice.
    // In the last, the start code 00 00 00 01 reads as a length of 1, which takes 65 and leaves 88
    // 84 00, too few bytes for another 4-byte length.
    const Case cases[] = {
        {"IDR slice, 4-byte lengths: SPS and PPS in front", 0xFF,
         {0, 0, 0, 2, 0x09, 0xF0, /* AUD */ 0, 0, 0, 3, 0x65, 0x88, 0x84 /* IDR */},
         true,
         {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE,
          0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x65, 0x88, 0x84}},
        {"IDR slice with its own SPS: nothing added", 0xFF,
         {0, 0, 0, 2, 0x67, 0x42, 0, 0, 0, 2, 0x65, 0x88},
         true,
         {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x65, 0x88}},
        {"non-IDR slice, 2-byte lengths", 0xFD, {0, 3, 0x41, 0x9A, 0x02, 0, 1, 0x0C}, true,
         {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0, 0, 0, 1, 0x0C}},
        {"1-byte lengths", 0xFC, {2, 0x41, 0x9A}, true, {0, 0, 0, 1, 0x41, 0x9A}},
        {"a length past the end", 0xFF, {0, 0, 0, 9, 0x41, 0x9A}, false, {}},
        {"bytes behind the last unit", 0xFF, {0, 0, 0, 1, 0x41, 0x00, 0x00}, false, {}},
        {"already Annex B", 0xFF, {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = false;
        // Converted sets ok, so this has to run before ok is checked.
        EXPECT_EQ(Converted(Record(c.lengthByte), c.frame, &ok), c.annexB);
        EXPECT_EQ(ok, c.ok);
    }
}

TEST(AvcConfig, RecordsThatCannotBeReadAreRefused) {
    AvcConfig config;
    Bytes cut = Record(0xFF);
    // The PPS still claims 2 bytes but has one left.
    cut.resize(cut.size() - 1);
    EXPECT_EQ(ReadAvcConfig(ByteReader(cut.data(), cut.size()), &config), ReadResult::kResync);
    Bytes version2 = Record(0xFF);
    version2[0] = 2;
    EXPECT_EQ(ReadAvcConfig(ByteReader(version2.data(), version2.size()), &config), ReadResult::kResync);
    Bytes threeByteLengths = Record(0xFE);
    EXPECT_EQ(ReadAvcConfig(ByteReader(threeByteLengths.data(), threeByteLengths.size()), &config),
              ReadResult::kResync);
    // Annex B configuration (what other ASF and AVI writers put there).
    const Bytes annexB = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE};
    // The first byte is 0 where a record has version 1.
    EXPECT_EQ(ReadAvcConfig(ByteReader(annexB.data(), annexB.size()), &config), ReadResult::kResync);
}

TEST(AvcConfig, WrittenRecordReadsBack) {
    // 0xFF and 0xE1 have their reserved bits set, so the comparison below holds the writer to
    // those bits as well.
    const Bytes in = Record(0xFF);
    AvcConfig config;
    ASSERT_EQ(ReadAvcConfig(ByteReader(in.data(), in.size()), &config), ReadResult::kOk);
    Bytes out(64);
    ByteWriter w(out.data(), out.size());
    WriteAvcConfig(w, config);
    out.resize(w.size());
    // Profile, compatibility and level come from the SPS: 42 C0 1E.
    EXPECT_EQ(out, in);
}

}  // namespace
}  // namespace muxora
