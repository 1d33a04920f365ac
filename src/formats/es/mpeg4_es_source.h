// Bare MPEG-4 visual stream in, one frame per coded VOP out.
#pragma once

#include "formats/es/es_stream_source.h"

namespace muxora {

class Mpeg4EsSource : public EsStreamSource {
protected:
    ptrdiff_t FindBoundary(const uint8_t* data, size_t length, size_t from) const override;
    void HandleUnit(const uint8_t* unit, size_t length) override;
    void FlushPicture() override;
    void ResetParse() override {}
    uint32_t UnsyncedResult() const override { return MUXORA_E_PRECONDITION; }
};

}  // namespace muxora
