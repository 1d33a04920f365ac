// What the systems' platform files share, inside the platform layer.
#pragma once

#include <cstdint>

namespace muxora {

// The part of a write of `count` bytes the write limit lets through, taken
// from the limit (all of it when no limit is set).
uint32_t TakeWriteAllowance(uint32_t count);
// The reason (an errno value) of a write the limit cut short.
int WriteLimitError();

}  // namespace muxora
