// Factories of the elementary-stream sources.
#include "core/stage_factories.h"
#include "formats/es/frame_record_source.h"
#include "formats/es/h264_es_source.h"
#include "formats/es/mpeg2_es_source.h"
#include "formats/es/mpeg4_es_source.h"

namespace muxora {

// Returns null for a coding other than these three, so the result needs a check before use;
// otherwise the caller receives a newly allocated source and owns it.
SourceParser* NewElementarySource(uint32_t videoCodec) {
    switch (videoCodec) {
        case VC_H264: return new H264EsSource;
        case VC_MPEG4: return new Mpeg4EsSource;
        case VC_MPEG2: return new Mpeg2EsSource;
        default: return nullptr;
    }
}

SourceParser* NewFrameRecordSource() { return new FrameRecordSource; }

}  // namespace muxora
