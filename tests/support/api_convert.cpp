/*
 * Takes bare H.264 through one whole conversion by the exported API, from Create to Release, and
 * leaves the result in a file.
 */
#include "support/api_convert.h"

#include <gtest/gtest.h>

#include "ZTLMuxora.h"
#include "support/test_stages.h"

namespace muxora::testing {

void PushH264ToFile(const std::vector<uint8_t>& es, uint32_t targetType, const std::string& path) {
    const std::vector<uint8_t> header = MakeMediaInfo(SF_ELEMENTARY, VC_H264);
    const TransformParams params{header.data(), 40, targetType, 0};
    MUXORA_HANDLE h = nullptr;
    // Fatal, unlike the later checks: without a handle there is nothing to start, while after a
    // failed step Stop and Release must still run.
    ASSERT_EQ(ZTL_MUXORA_Create(&h, &params), MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_Start(h, nullptr, path.c_str()), MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_InputData(h, INPUT_STREAM, es.data(), static_cast<uint32_t>(es.size())),
              MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_Stop(h), MUXORA_OK);
    EXPECT_EQ(ZTL_MUXORA_Release(h), MUXORA_OK);
}

}  // namespace muxora::testing
