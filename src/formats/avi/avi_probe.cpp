// What the muxora tool needs of the AVI family so far: its target
// name and file extensions.
#include "core/stage_factories.h"

namespace muxora {

const FamilyProbe kAviProbe = {"avi", SF_AVI, nullptr, nullptr, false, nullptr, ".avi", false};

}  // namespace muxora
