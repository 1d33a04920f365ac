// The target formats the tool can ask for, by name and by file extension:
// the probe records that name extensions.
#pragma once

#include <string>

#include "core/family_probe.h"
#include "core/stage_table.h"

namespace muxora::tool {

// By --to name, or by the output file's extension when the name is empty.
const FamilyProbe* FindTarget(const FamilyProbe* const* probes, const std::string& name,
                              const std::string& outputPath);
// "ps, ts, ..." for messages.
std::string TargetNames(const FamilyProbe* const* probes);
// Whether the table has a packer for the target.
bool TargetAvailable(const StageTable& stages, const FamilyProbe& target);
// "ps, ts, ...; not in this build: ..." for the help text.
std::string TargetNamesByAvailability(const StageTable& stages);

}  // namespace muxora::tool
