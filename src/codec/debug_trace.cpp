#include "codec/debug_trace.h"

namespace muxora {

void DebugTrace(const char* /*format*/, ...) {}

}  // namespace muxora
