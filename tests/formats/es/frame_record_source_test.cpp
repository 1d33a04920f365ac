/*
 * Checks a source that is fed in pairs, a record and then its payload, with bytes built in memory
 * and a packer that records what comes out. The helpers at the top build records and H.264
 * payloads. The FrameRecords fixture holds a started harness, and Send hands one whole piece to
 * the source. Order matters throughout: a payload needs a record before it, and video is held back
 * until a key frame arrives. The last two tests make their own harness, one for streams from a
 * real encoder and one for another codec.
 */
#include "formats/es/frame_record_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codec/h264_test_streams.h"
#include "core/byte_io.h"
#include "formats/es/es_source_harness.h"

namespace muxora {
namespace {

using namespace muxora::testing;
using namespace muxora::estest;

// The values a test picks for one frame. FrameRecord turns them into bytes, and the same values
// serve later as the expected frame fields.
struct Record {
    uint32_t number, timeStamp;
    float rate;
    uint32_t date[7];  // year, month, day, hour, minute, second, millisecond
};

// 48 bytes, little-endian: number, time stamp, rate (f32), unused, date, unused.
std::vector<uint8_t> FrameRecord(const Record& r, size_t length = 48) {
    // At least 48 bytes are allocated even when a shorter record is asked for, so the writes below
    // stay in bounds. The 0xEE fill leaves the unused bytes 12 to 15 and 44 to 47 non-zero.
    std::vector<uint8_t> bytes(length < 48 ? 48 : length, 0xEE);
    PutU32LE(&bytes[0], r.number);
    PutU32LE(&bytes[4], r.timeStamp);
    uint32_t rateBits;
    std::memcpy(&rateBits, &r.rate, 4);
    PutU32LE(&bytes[8], rateBits);
    // The seven date fields fill bytes 16 to 43; the last, i = 6, starts at 40.
    for (int i = 0; i < 7; ++i) PutU32LE(&bytes[16 + 4 * i], r.date[i]);
    // The cut comes last, so a length of 47 gives a record that is right in every field and only
    // one byte short.
    bytes.resize(length);
    return bytes;
}

// Only the time stamp at byte 16 is set; the rest stays 0xCC. A length of 31 gives a record that
// is one byte short.
std::vector<uint8_t> AudioRecord(uint32_t timeStamp, size_t length = 32) {
    std::vector<uint8_t> bytes(32, 0xCC);
    PutU32LE(&bytes[16], timeStamp);
    bytes.resize(length);
    return bytes;
}

// Expects a unit that opens with the four-byte start code 00 00 00 01; dropping its first zero
// leaves the three-byte form. The unit is taken by value, so the caller's bytes stay as they were.
std::vector<uint8_t> ThreeByte(std::vector<uint8_t> unit) {
    unit.erase(unit.begin());
    return unit;
}

std::vector<uint8_t> Slice3(uint32_t nalType, uint32_t sliceType) {
    SliceFields f;
    f.nalType = nalType;
    f.sliceType = sliceType;
    f.threeByteStart = true;
    return SliceUnit(f);
}

// A payload that can start a stream: SPS, PPS and an IDR slice. Its size is 80 x 16 = 1280 by 45 x
// 16 = 720, unlike the 96 pixel width of a default SpsFields.
std::vector<uint8_t> KeyFrame() {
    SpsFields sps;
    sps.widthMbs = 80;
    sps.heightMapUnits = 45;
    std::vector<uint8_t> frame = ThreeByte(SpsUnit(sps));
    Append(frame, ThreeByte(PpsUnit()));
    Append(frame, Slice3(5, 7));
    return frame;
}

class FrameRecords : public ::testing::Test {
protected:
    // The harness owns the source and has already initialised and started it, so a test can send
    // at once. Each test gets a new fixture and with it a new source.
    SourceHarness run{new FrameRecordSource, SF_FRAME_RECORDS, VC_H264};
    uint32_t Send(uint32_t type, const std::vector<uint8_t>& bytes) {
        return run.source().InputData(type, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
};

// The record supplies number, time, date and rate, while the frame type is read from the slice in
// the payload. The key frame has to be the first case: the later payloads carry no SPS and take
// their size from it.
TEST_F(FrameRecords, FramesTakeTheirRecordsFields) {
    const struct {
        Record record;
        std::vector<uint8_t> payload;
        uint32_t frameType;
        // The interval is 1000 / rate, so 25 gives 40 ms and 30 gives 33.33 ms. Rates of 0, 100,
        // 0.0005, -25 and NaN are not used and give 40 ms instead.
        float interval;
    } cases[] = {
        {{7, 1000, 25.0f, {2026, 12, 22, 17, 5, 9, 250}}, KeyFrame(), FRAME_I, 40.0f},
        {{8, 1033, 30.0f, {2026, 12, 22, 17, 5, 9, 283}}, Slice3(1, 5), FRAME_P, 1000.0f / 30.0f},
        {{9, 1066, 0.0f, {2026, 12, 22, 17, 5, 9, 316}}, Slice3(1, 6), FRAME_B, 40.0f},
        {{10, 1100, 100.0f, {2027, 1, 1, 0, 0, 0, 0}}, Slice3(1, 0), FRAME_P, 40.0f},
        {{11, 1133, 0.0005f, {2027, 1, 1, 0, 0, 0, 33}}, Slice3(1, 2), FRAME_I, 40.0f},
        {{12, 1166, -25.0f, {2027, 1, 1, 0, 0, 0, 66}}, Slice3(1, 5), FRAME_P, 40.0f},  // no negative interval
        {{13, 1200, std::nanf(""), {2027, 1, 1, 0, 0, 0, 100}}, Slice3(1, 5), FRAME_P, 40.0f},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Send(INPUT_FRAME_RECORD, FrameRecord(c.record)), MUXORA_OK);
        ASSERT_EQ(Send(INPUT_FRAME_PAYLOAD, c.payload), MUXORA_OK);
    }
    ASSERT_EQ(run.packer.frames.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const FrameInfo& info = run.packer.frames[i].info;
        const Record& r = cases[i].record;
        EXPECT_EQ(run.packer.frames[i].data, cases[i].payload);
        EXPECT_EQ(info.frameType, cases[i].frameType);
        EXPECT_EQ(info.videoCodec, VC_H264);
        EXPECT_EQ(info.frameNumber, r.number);
        EXPECT_EQ(info.timeStamp, r.timeStamp);
        EXPECT_FLOAT_EQ(info.frameInterval, cases[i].interval);
        const uint32_t date[7] = {info.year, info.month, info.day, info.hour, info.minute, info.second,
                                  info.millisecond};
        for (int k = 0; k < 7; ++k) EXPECT_EQ(date[k], r.date[k]) << k;
        EXPECT_EQ(info.width, 1280u);  // from the SPS of the key frame
        EXPECT_EQ(info.height, 720u);
    }
}

// A caller fills the header's FrameRecord and AudioRecord: their bytes are
// the records the source reads.
TEST_F(FrameRecords, TheHeadersRecordsAreTheBytesRead) {
    // The leading :: on the types below picks the header's structs, because inside this namespace
    // the same names belong to the builder functions.
    const Record fields = {21, 4321, 30.0f, {2027, 1, 4, 9, 30, 0, 500}};
    ::FrameRecord r;
    // The same fill as in the builder, so that the unused bytes compare equal too.
    std::memset(&r, 0xEE, sizeof r);
    r.frameNumber = fields.number;
    r.timeStamp = fields.timeStamp;
    r.frameRate = fields.rate;
    r.year = 2027; r.month = 1; r.day = 4; r.hour = 9; r.minute = 30; r.second = 0; r.millisecond = 500;
    // All sizeof r bytes are taken, so a struct longer or shorter than 48 bytes fails the
    // comparison as well.
    const std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(&r),
                                     reinterpret_cast<const uint8_t*>(&r) + sizeof r);
    EXPECT_EQ(bytes, FrameRecord(fields));
    ::AudioRecord a;
    std::memset(&a, 0xCC, sizeof a);
    a.timeStamp = 4400;
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&a), reinterpret_cast<const uint8_t*>(&a) + 32),
              AudioRecord(4400));
}

// A payload that comes too early is accepted with MUXORA_OK and dropped, so the caller sees no
// error and only the packer's frame count tells.
TEST_F(FrameRecords, NothingGoesOnBeforeTheFirstKeyFrame) {
    const Record r{1, 0, 25.0f, {}};
    ASSERT_EQ(Send(INPUT_FRAME_RECORD, FrameRecord(r)), MUXORA_OK);
    ASSERT_EQ(Send(INPUT_FRAME_PAYLOAD, Slice3(1, 5)), MUXORA_OK);
    EXPECT_TRUE(run.packer.frames.empty());
    ASSERT_EQ(Send(INPUT_FRAME_RECORD, FrameRecord(r)), MUXORA_OK);
    ASSERT_EQ(Send(INPUT_FRAME_PAYLOAD, KeyFrame()), MUXORA_OK);
    ASSERT_EQ(run.packer.frames.size(), 1u);
    // After Stop the key frame and the picture size are needed again.
    run.source().Stop();
    run.source().Start(0);
    ASSERT_EQ(Send(INPUT_FRAME_RECORD, FrameRecord(r)), MUXORA_OK);
    ASSERT_EQ(Send(INPUT_FRAME_PAYLOAD, Slice3(1, 5)), MUXORA_OK);
    EXPECT_EQ(run.packer.frames.size(), 1u);
    ASSERT_EQ(Send(INPUT_FRAME_RECORD, FrameRecord(r)), MUXORA_OK);
    ASSERT_EQ(Send(INPUT_FRAME_PAYLOAD, Slice3(5, 7)), MUXORA_OK);
    ASSERT_EQ(run.packer.frames.size(), 2u);
    // A bare IDR slice is enough as a key frame, but no SPS has come since the restart. The width
    // is therefore 0 and not the 1280 of the first run.
    EXPECT_EQ(run.packer.frames[1].info.width, 0u);
}

TEST_F(FrameRecords, RefusesOutOfOrderAndShortInput) {
    const Record r{1, 0, 25.0f, {}};
    EXPECT_EQ(Send(INPUT_FRAME_PAYLOAD, KeyFrame()), MUXORA_E_PRECONDITION);
    EXPECT_EQ(Send(INPUT_FRAME_RECORD, FrameRecord(r, 47)), MUXORA_E_PARA);
    // The record of 47 bytes was refused and must not count as announced, so the payload after it
    // is still out of order.
    EXPECT_EQ(Send(INPUT_FRAME_PAYLOAD, KeyFrame()), MUXORA_E_PRECONDITION);
    EXPECT_EQ(Send(INPUT_AUDIO_RECORD, AudioRecord(5, 31)), MUXORA_E_PARA);
    EXPECT_EQ(Send(INPUT_AUDIO_FRAME, {1, 2, 3}), MUXORA_E_PRECONDITION);
    EXPECT_EQ(Send(INPUT_STREAM, {0, 0, 0, 1}), MUXORA_E_PARA);
    EXPECT_EQ(Send(3, {0}), MUXORA_E_PARA);
    // Starts at 0, so the 0xFFFFFFFF expected below can only have been written by the call.
    uint32_t percent = 0;
    EXPECT_EQ(run.source().GetPercent(&percent), MUXORA_E_SUPPORT);
    EXPECT_EQ(percent, 0xFFFFFFFFu);
    EXPECT_EQ(run.source().OpenSourceFile(nullptr), MUXORA_E_PARA);
    EXPECT_EQ(run.source().OpenSourceFile("/tmp/frames"), MUXORA_E_SUPPORT);
    EXPECT_EQ(run.source().SetMediaInfo(nullptr, SF_PS), MUXORA_E_PARA);
    EXPECT_TRUE(run.packer.frames.empty());
    // Each record announces one payload.
    ASSERT_EQ(Send(INPUT_FRAME_RECORD, FrameRecord(r)), MUXORA_OK);
    ASSERT_EQ(Send(INPUT_FRAME_PAYLOAD, KeyFrame()), MUXORA_OK);
    // The first payload used up the record, so a second one needs a record of its own even though
    // its bytes are valid.
    EXPECT_EQ(Send(INPUT_FRAME_PAYLOAD, KeyFrame()), MUXORA_E_PRECONDITION);
    EXPECT_EQ(run.packer.frames.size(), 1u);
    // A payload larger than the 2 MiB frame buffer.
    ASSERT_EQ(Send(INPUT_FRAME_RECORD, FrameRecord(r)), MUXORA_OK);
    // One byte more than the buffer holds. The call fails as a whole and the frame count stays at
    // 1.
    std::vector<uint8_t> huge(FrameRecordSource::kBufferSize + 1, 0x11);
    EXPECT_EQ(Send(INPUT_FRAME_PAYLOAD, huge), MUXORA_E_OVERFLOW);
    EXPECT_EQ(run.packer.frames.size(), 1u);
    run.source().Stop();
    EXPECT_EQ(Send(INPUT_FRAME_RECORD, FrameRecord(r)), MUXORA_E_STOP);
}

// Parameter sets without a slice make no frame. The call returns MUXORA_E_PRECONDITION, yet the
// bytes are kept and put in front of the next payload. The joined frame takes the second record's
// time, 140 and not 100.
TEST_F(FrameRecords, PayloadWithoutSliceWaitsForTheNextOne) {
    const Record first{1, 100, 25.0f, {}};
    const Record second{2, 140, 25.0f, {}};
    std::vector<uint8_t> parameterSets = ThreeByte(SpsUnit(SpsFields{}));
    Append(parameterSets, ThreeByte(PpsUnit()));
    ASSERT_EQ(Send(INPUT_FRAME_RECORD, FrameRecord(first)), MUXORA_OK);
    EXPECT_EQ(Send(INPUT_FRAME_PAYLOAD, parameterSets), MUXORA_E_PRECONDITION);
    ASSERT_EQ(Send(INPUT_FRAME_RECORD, FrameRecord(second)), MUXORA_OK);
    ASSERT_EQ(Send(INPUT_FRAME_PAYLOAD, Slice3(5, 7)), MUXORA_OK);
    ASSERT_EQ(run.packer.frames.size(), 1u);
    std::vector<uint8_t> whole = parameterSets;
    Append(whole, Slice3(5, 7));
    EXPECT_EQ(run.packer.frames[0].data, whole);
    EXPECT_EQ(run.packer.frames[0].info.timeStamp, 140u);
    EXPECT_EQ(run.packer.frames[0].info.width, 96u);
}

// Audio pairs arrive between a video record and its payload. The video record must survive them,
// and the audio goes out although no key frame has been seen yet.
TEST_F(FrameRecords, AudioFramesKeepVideoRecordsApart) {
    const Record video{3, 500, 25.0f, {2026, 1, 2, 3, 4, 5, 6}};
    ASSERT_EQ(Send(INPUT_FRAME_RECORD, FrameRecord(video)), MUXORA_OK);
    ASSERT_EQ(Send(INPUT_AUDIO_RECORD, AudioRecord(480)), MUXORA_OK);
    ASSERT_EQ(Send(INPUT_AUDIO_FRAME, {0xFF, 0xF1, 0x50}), MUXORA_OK);
    ASSERT_EQ(Send(INPUT_AUDIO_RECORD, AudioRecord(520)), MUXORA_OK);
    ASSERT_EQ(Send(INPUT_AUDIO_FRAME, {0xFF, 0xF1}), MUXORA_OK);
    ASSERT_EQ(Send(INPUT_FRAME_PAYLOAD, KeyFrame()), MUXORA_OK);
    ASSERT_EQ(run.packer.frames.size(), 3u);
    // Audio frames are numbered 0 and 1 by a count of their own, while the video frame keeps the 3
    // from its record.
    const struct {
        uint32_t frameType, timeStamp, frameNumber;
        std::vector<uint8_t> data;
    } expected[] = {
        {FRAME_AUDIO, 480, 0, {0xFF, 0xF1, 0x50}},
        {FRAME_AUDIO, 520, 1, {0xFF, 0xF1}},
        {FRAME_I, 500, 3, KeyFrame()},
    };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(run.packer.frames[i].info.frameType, expected[i].frameType) << i;
        EXPECT_EQ(run.packer.frames[i].info.timeStamp, expected[i].timeStamp) << i;
        EXPECT_EQ(run.packer.frames[i].info.frameNumber, expected[i].frameNumber) << i;
        EXPECT_EQ(run.packer.frames[i].data, expected[i].data) << i;
    }
    EXPECT_EQ(run.packer.frames[2].info.year, 2026u);
}

TEST(FrameRecordSource, EncoderFramesKeepTheirTypes) {
    for (const char* file : {"h264_baseline.264", "h264_bframes_aud.264"}) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> stream = ReadEsData(file);
        const std::vector<ListedPicture> pictures = ReadFrameList(file);
        ASSERT_FALSE(pictures.empty());
        SourceHarness run(new FrameRecordSource, SF_FRAME_RECORDS, VC_H264);
        for (size_t i = 0; i < pictures.size(); ++i) {
            // Times rise by 40 ms in stream order even for the stream with B frames: the source
            // passes on the record's time and does not reorder it.
            const std::vector<uint8_t> record = FrameRecord({static_cast<uint32_t>(i), 40u * static_cast<uint32_t>(i),
                                                             25.0f, {2026, 12, 22, 18, 0, 0, 0}});
            ASSERT_EQ(run.source().InputData(INPUT_FRAME_RECORD, record.data(), 48), MUXORA_OK);
            // The offset and size from the encoder's list cut out one picture, so each payload
            // holds exactly one frame.
            ASSERT_EQ(run.source().InputData(INPUT_FRAME_PAYLOAD, stream.data() + pictures[i].offset,
                                             static_cast<uint32_t>(pictures[i].size)),
                      MUXORA_OK);
        }
        ASSERT_EQ(run.packer.frames.size(), pictures.size());
        for (size_t i = 0; i < pictures.size(); ++i) {
            const FrameInfo& info = run.packer.frames[i].info;
            EXPECT_EQ(info.frameType, pictures[i].frameType) << i;
            EXPECT_EQ(info.timeStamp, 40u * i);
            EXPECT_EQ(info.width, 96u);
            EXPECT_EQ(info.height, 64u);
            EXPECT_EQ(run.packer.frames[i].data.size(), pictures[i].size);
        }
    }
}

// The codec comes from the media info given to the harness. The record is accepted all the same;
// the refusal comes with the payload, and nothing reaches the packer.
TEST(FrameRecordSource, RefusesPayloadsOfOtherCodecs) {
    SourceHarness run(new FrameRecordSource, SF_FRAME_RECORDS, VC_MPEG4);
    const std::vector<uint8_t> record = FrameRecord({1, 0, 25.0f, {}});
    const std::vector<uint8_t> key = KeyFrame();
    ASSERT_EQ(run.source().InputData(INPUT_FRAME_RECORD, record.data(), 48), MUXORA_OK);
    EXPECT_EQ(run.source().InputData(INPUT_FRAME_PAYLOAD, key.data(), static_cast<uint32_t>(key.size())),
              MUXORA_E_SUPPORT);
    EXPECT_TRUE(run.packer.frames.empty());
}

}  // namespace
}  // namespace muxora
