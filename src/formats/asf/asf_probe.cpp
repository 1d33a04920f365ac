// What the muxora tool needs of the ASF family so far: its target
// name and file extensions.
#include "core/stage_factories.h"

namespace muxora {

const FamilyProbe kAsfProbe = {"asf", SF_ASF, nullptr, nullptr, false, nullptr, ".asf .wmv", false};

}  // namespace muxora
