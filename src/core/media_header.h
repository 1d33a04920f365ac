// The 40-byte stream headers: recognition, byte-exact copies and the two
// conversions between MediaInfoHeader and LegacyHeader.
#pragma once

#include <cstdint>

#include "ZTLMuxora.h"

namespace muxora {

static_assert(sizeof(MediaInfoHeader) == MUXORA_HEADER_SIZE, "MediaInfoHeader is 40 bytes");
static_assert(sizeof(LegacyHeader) == MUXORA_HEADER_SIZE, "LegacyHeader is 40 bytes");
static_assert(sizeof(FrameInfo) == 84, "FrameInfo is 21 fields of 32 bits");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the 40-byte headers are read in place and need a little-endian host"
#endif

constexpr char kMagicMediaInfo[4] = {'I', 'M', 'Z', 'Q'};
constexpr char kMagicLegacyDevice[4] = {'4', 'Q', 'Z', 'Q'};
constexpr char kMagicLegacyMpeg4[4] = {'4', 'M', 'Z', 'Q'};
constexpr char kMagicLegacyMpeg4G711[4] = {'4', 'M', 'S', 'Q'};

bool HasMagic(const void* header, const char (&magic)[4]);

// A header with magic "IMZQ" and every other byte zero.
MediaInfoHeader NewMediaInfoHeader();
// Copies 40 bytes into a record.
MediaInfoHeader ReadMediaInfoHeader(const void* bytes);
LegacyHeader ReadLegacyHeader(const void* bytes);

// The legacy header a legacy parser gets for a MediaInfoHeader source.
LegacyHeader LegacyFromMediaInfo(const MediaInfoHeader& info);
// The MediaInfoHeader packers get for a LegacyHeader source.
MediaInfoHeader MediaInfoFromLegacy(const LegacyHeader& legacy, uint32_t sourceFormat);

}  // namespace muxora
