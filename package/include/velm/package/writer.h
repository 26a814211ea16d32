#pragma once

#include <filesystem>

#include "velm/package/expected.h"
#include "velm/package/records.h"

namespace velm {

// Writes `package` as a route package directory at `location`, replacing
// whatever is there. The new package is assembled in a hidden sibling
// directory and moved into place only once it is complete, so a failure
// (an encoding error, a full disk) leaves the previous content at `location`
// exactly as it was and no partial directory behind. Missing parent folders
// are created. File names containing "/" are not given subdirectories.
Expected<void> writeRoutePackage(const std::filesystem::path& location,
                                 const VelmRoutePackage& package);

}  // namespace velm
