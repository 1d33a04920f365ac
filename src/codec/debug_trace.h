// Sink of the library's debug messages ("Muxora: ..." and "trctest: ...").
// The messages reach nobody: callers learn of failures by result codes.
#pragma once

namespace muxora {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void DebugTrace(const char* format, ...);

}  // namespace muxora
