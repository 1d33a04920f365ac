// Record layouts of the C API as a 32-bit caller sees them.
#include <cstddef>

#include <gtest/gtest.h>

#include "ZTLMuxora.h"

static_assert(sizeof(MediaInfoHeader) == 40, "MediaInfoHeader");
static_assert(sizeof(LegacyHeader) == 40, "LegacyHeader");
static_assert(sizeof(FrameInfo) == 84, "FrameInfo");
static_assert(sizeof(SwitchParams) == 140, "SwitchParams");
static_assert(offsetof(MediaInfoHeader, systemFormat) == 8, "");
static_assert(offsetof(MediaInfoHeader, audioChannels) == 14, "");
static_assert(offsetof(MediaInfoHeader, audioSampleRate) == 16, "");
static_assert(offsetof(MediaInfoHeader, audioBitRate) == 20, "");
static_assert(offsetof(LegacyHeader, headerVariant) == 8, "");
static_assert(offsetof(LegacyHeader, videoStandard) == 18, "");
static_assert(offsetof(LegacyHeader, audioChannelWord) == 20, "");
static_assert(offsetof(LegacyHeader, audioSampleRate) == 24, "");
static_assert(offsetof(LegacyHeader, fixedSizeCode) == 28, "");
static_assert(offsetof(LegacyHeader, audioCodec) == 32, "");
static_assert(offsetof(FrameInfo, frameInterval) == 13 * 4, "");
static_assert(offsetof(FrameInfo, millisecond) == 20 * 4, "");
static_assert(offsetof(SwitchParams, filePrefix) == 12, "");

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(TransformParams) == 16, "TransformParams");
static_assert(offsetof(TransformParams, headerLength) == 4, "");
static_assert(offsetof(TransformParams, targetType) == 8, "");
static_assert(offsetof(TransformParams, packSize) == 12, "");
static_assert(sizeof(OutputData) == 12, "OutputData");
static_assert(offsetof(OutputData, dataLength) == 4, "");
static_assert(offsetof(OutputData, dataType) == 8, "");
static_assert(sizeof(MUXORA_USER) == 4, "user value");
#endif

TEST(Layout, VersionConstant) { EXPECT_EQ(ZTL_MUXORA_GetVersion(), 0x9CCC230Au); }
