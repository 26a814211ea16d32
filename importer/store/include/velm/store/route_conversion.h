#pragma once
// A walk recording of the synced store as the same in-memory route package
// that a GPX import gives.

#include "velm/package/records.h"
#include "velm/store/walk_recording.h"

namespace velm {

inline constexpr std::string_view kInAppVideoDisplayName = "In-app video on source device";

// Never fails. The points are sorted by timestamp (equal times keep store
// order); a recording without points gives a package without route points.
VelmRoutePackage makeRoutePackage(const WalkRecording& recording);

}  // namespace velm
