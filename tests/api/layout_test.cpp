// Record layouts of the C API as a 32-bit caller sees them.
#include <cstddef>

#include <gtest/gtest.h>

#include "ZTLMuxora.h"

// Pins the binary contract of the C API at compile time: sizes, offsets and constants are compared
// with literal numbers, so a header change that moves one stops the build before a test can run.
// Sizes and offsets work together, since an offset fixes where a field starts and the total
// catches growth or padding at the end. Structs whose layout depends on pointer width are checked
// only where pointers have 32 bits. The version comes from a call, so it is compared at run time.
static_assert(sizeof(MediaInfoHeader) == 40, "MediaInfoHeader");
static_assert(sizeof(LegacyHeader) == 40, "LegacyHeader");
static_assert(sizeof(FrameInfo) == 84, "FrameInfo");
static_assert(sizeof(SwitchParams) == 140, "SwitchParams");
static_assert(offsetof(MediaInfoHeader, systemFormat) == 8, "");
// The mutation tests fill the audio fields by byte position (14, 15, 16 and 20), not by name, so
// moving one means changing Open there too.
static_assert(offsetof(MediaInfoHeader, audioChannels) == 14, "");
static_assert(offsetof(MediaInfoHeader, audioSampleRate) == 16, "");
static_assert(offsetof(MediaInfoHeader, audioBitRate) == 20, "");
// Both headers take 40 bytes, so length does not tell them apart, yet shared fields sit elsewhere:
// audioSampleRate at 24 here against 16 in MediaInfoHeader, audioCodec at 32 against 12.
static_assert(offsetof(LegacyHeader, headerVariant) == 8, "");
static_assert(offsetof(LegacyHeader, videoStandard) == 18, "");
static_assert(offsetof(LegacyHeader, audioChannelWord) == 20, "");
static_assert(offsetof(LegacyHeader, audioSampleRate) == 24, "");
static_assert(offsetof(LegacyHeader, fixedSizeCode) == 28, "");
static_assert(offsetof(LegacyHeader, audioCodec) == 32, "");
static_assert(offsetof(FrameInfo, frameInterval) == 13 * 4, "");
static_assert(offsetof(FrameInfo, millisecond) == 20 * 4, "");
// filePrefix starts at 12 and holds 128 bytes, which gives exactly the struct's 140, so nothing
// can follow it.
static_assert(offsetof(SwitchParams, filePrefix) == 12, "");
static_assert(offsetof(SwitchParams, intervalMinutes) == 4, "");
static_assert(offsetof(SwitchParams, nameMode) == 8, "");
static_assert(sizeof(SwitchParams::filePrefix) == 128, "");
static_assert(offsetof(MediaInfoHeader, videoCodec) == 10, "");
static_assert(offsetof(MediaInfoHeader, audioCodec) == 12, "");
static_assert(offsetof(MediaInfoHeader, audioBitsPerSample) == 15, "");
static_assert(offsetof(MediaInfoHeader, reserved1) == 24, "");
static_assert(offsetof(LegacyHeader, audioBits) == 22, "");
static_assert(offsetof(LegacyHeader, reserved2) == 36, "");

// FrameInfo: 21 fields of 32 bits in this order.
static_assert(offsetof(FrameInfo, frameType) == 0 * 4, "");
static_assert(offsetof(FrameInfo, videoCodec) == 1 * 4, "");
static_assert(offsetof(FrameInfo, frameNumber) == 2 * 4, "");
static_assert(offsetof(FrameInfo, timeStamp) == 3 * 4, "");
static_assert(offsetof(FrameInfo, width) == 4 * 4, "");
static_assert(offsetof(FrameInfo, height) == 5 * 4, "");
static_assert(offsetof(FrameInfo, interlaced) == 6 * 4, "");
static_assert(offsetof(FrameInfo, bFrameCount) == 7 * 4, "");
static_assert(offsetof(FrameInfo, descriptorVersion) == 8 * 4, "");
static_assert(offsetof(FrameInfo, companyMark) == 9 * 4, "");
static_assert(offsetof(FrameInfo, privateByte) == 10 * 4, "");
static_assert(offsetof(FrameInfo, videoAttribute) == 11 * 4, "");
static_assert(offsetof(FrameInfo, scrambling) == 12 * 4, "");
static_assert(offsetof(FrameInfo, year) == 14 * 4, "");
static_assert(offsetof(FrameInfo, month) == 15 * 4, "");
static_assert(offsetof(FrameInfo, day) == 16 * 4, "");
static_assert(offsetof(FrameInfo, hour) == 17 * 4, "");
static_assert(offsetof(FrameInfo, minute) == 18 * 4, "");
static_assert(offsetof(FrameInfo, second) == 19 * 4, "");
// frameInterval starts at 52 and year at 56, so the float has exactly four bytes to fill.
static_assert(sizeof(float) == 4, "frameInterval is a 32-bit float");

// Codes a caller compares against.
static_assert(MUXORA_E_HANDLE == 0x80000000u && MUXORA_E_SUPPORT == 0x80000001u &&
                  MUXORA_E_RESOURCE == 0x80000002u && MUXORA_E_PARA == 0x80000003u &&
                  MUXORA_E_PRECONDITION == 0x80000004u && MUXORA_E_OVERFLOW == 0x80000005u &&
                  MUXORA_E_STOP == 0x80000006u && MUXORA_E_FILE == 0x80000007u,
              "result codes");
static_assert(SF_ELEMENTARY == 0 && SF_LEGACY == 1 && SF_PS == 2 && SF_TS == 3 && SF_RTP == 4 &&
                  SF_MP4 == 5 && SF_ASF == 6 && SF_AVI == 7 && SF_FRAME_RECORDS == 16,
              "system formats");
// VC_H264 does not fit in one byte; it needs both bytes between videoCodec at offset 10 and
// audioCodec at 12.
static_assert(VC_DEVICE == 1 && VC_MPEG2 == 2 && VC_MPEG4 == 3 && VC_MJPEG == 4 &&
                  VC_H264 == 0x100,
              "video codecs");
static_assert(AC_MPEG == 0x2000 && AC_AAC == 0x2001 && AC_G711U == 0x7110 &&
                  AC_G711A == 0x7111 && AC_G722 == 0x7221,
              "audio codecs");
static_assert(FRAME_I == 1 && FRAME_P == 2 && FRAME_B == 3 && FRAME_AUDIO == 4 &&
                  FRAME_PRIVATE == 5,
              "frame types");
// Collect in the mutation tests counts a record with a type above OUTPUT_PRIVATE as bad, so adding
// a larger type affects it. These numbers are separate from the frame types: audio is 3 here but 4
// there.
static_assert(OUTPUT_HEADER == 1 && OUTPUT_VIDEO == 2 && OUTPUT_AUDIO == 3 &&
                  OUTPUT_PRIVATE == 4,
              "output data types");
static_assert(INPUT_STREAM == 0 && INPUT_FRAME_PAYLOAD == 1 && INPUT_AUDIO_FRAME == 2 &&
                  INPUT_FRAME_RECORD == 4 && INPUT_AUDIO_RECORD == 5,
              "input data types");

#if UINTPTR_MAX == 0xFFFFFFFFu
// With 8-byte pointers headerLength would start at 8 instead of 4, hence the guard.
static_assert(sizeof(TransformParams) == 16, "TransformParams");
static_assert(offsetof(TransformParams, header) == 0, "");
static_assert(offsetof(TransformParams, headerLength) == 4, "");
static_assert(offsetof(TransformParams, targetType) == 8, "");
static_assert(offsetof(TransformParams, packSize) == 12, "");
static_assert(sizeof(OutputData) == 12, "OutputData");
static_assert(offsetof(OutputData, pData) == 0, "");
static_assert(offsetof(OutputData, dataLength) == 4, "");
static_assert(offsetof(OutputData, dataType) == 8, "");
// The user value must be able to carry an address: the mutation tests pass a Capture pointer
// through it and cast it back in the callback.
static_assert(sizeof(MUXORA_USER) == 4, "user value");
static_assert(sizeof(MUXORA_HANDLE) == 4, "handle");
#endif

TEST(Layout, VersionConstant) { EXPECT_EQ(ZTL_MUXORA_GetVersion(), 0x9CCC230Au); }
