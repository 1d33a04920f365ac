// Frames the target's packer refused while the conversion went on (a B
// frame its format cannot hold, a frame larger than it takes): the packers
// a transform builds are wrapped, so that the summary can say how many of
// each kind were not carried and why. Parsers pass such answers over.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "ZTLMuxora.h"
#include "core/stage_table.h"

namespace muxora::tool {

class RefusalTally {
public:
    // Frame types 1 to 5 against the answers counted.
    void Add(uint32_t frameType, uint32_t rc);
    bool empty() const;
    // "17 B frames (MUXORA_E_SUPPORT: ...), 3 audio frames (...)".
    std::string Describe() const;

private:
    static constexpr uint32_t kTypes = 6;
    static constexpr uint32_t kCodes[] = {MUXORA_E_SUPPORT, MUXORA_E_OVERFLOW, MUXORA_E_PRECONDITION,
                                         MUXORA_E_PARA};
    static constexpr uint32_t kCodeCount = sizeof kCodes / sizeof kCodes[0];
    std::atomic<uint64_t> counts_[kTypes][kCodeCount] = {};
};

// A table that builds `inner`'s stages, each packer wrapped to count its
// refusals into `tally`. One such table at a time: the tool makes one
// transform.
const StageTable& CountingRefusals(const StageTable& inner, RefusalTally* tally);

}  // namespace muxora::tool
