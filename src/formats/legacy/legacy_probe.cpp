// What the muxora tool needs of the legacy device stream family so far: its target
// name and file extensions.
#include "core/stage_factories.h"

namespace muxora {

const FamilyProbe kLegacyProbe = {"legacy", SF_LEGACY, nullptr, nullptr, false, nullptr, ".dav .legacy", true};

}  // namespace muxora
