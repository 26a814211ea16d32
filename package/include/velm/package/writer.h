#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "velm/package/codec.h"
#include "velm/package/expected.h"
#include "velm/package/records.h"

namespace velm {

// Writes `package` as a route package directory at `location`, replacing
// whatever is there. The new package is assembled in a hidden sibling
// directory and moved into place only once it is complete, so a failure
// (an encoding error, a full disk) leaves the previous content at `location`
// exactly as it was and no partial directory behind. Missing parent folders
// are created. File names containing "/" are not given subdirectories.
//
// The previous package is removed only once the new one is in place. When
// that removal fails (a file in it that cannot be deleted), the write has
// still succeeded; `leftover`, when given, is then set to the hidden folder
// that still holds the previous package and the system's reason.
struct WriteLeftover {
  std::filesystem::path folder;
  std::string reason;
};
Expected<void> writeRoutePackage(const std::filesystem::path& location,
                                 const VelmRoutePackage& package,
                                 std::optional<WriteLeftover>* leftover = nullptr);
// The same with `points` written as the route points in place of
// package.routePoints, which is not read.
Expected<void> writeRoutePackage(const std::filesystem::path& location, const VelmRoutePackage& package,
                                 const RoutePointSequence& points,
                                 std::optional<WriteLeftover>* leftover = nullptr);

}  // namespace velm
