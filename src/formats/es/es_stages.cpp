// Factories of the elementary-stream sources; null while a source does not exist.
#include "core/stage_factories.h"

namespace muxora {

SourceParser* NewElementarySource(uint32_t /*videoCodec*/) { return nullptr; }
SourceParser* NewFrameRecordSource() { return nullptr; }

}  // namespace muxora
