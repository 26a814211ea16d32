/*
 * Compares prepared packages, finds the image served under a file name, and reports the state of a
 * package's map background as a value and as text. A lookup tries the single background, then the
 * list, and last the segment store, which may read and decode files. The status is worked out from
 * the manifest and the images at hand, and the text is built from that status alone.
 */
#include "velm/input/prepared_package.h"

namespace velm {

// The stores are compared as pointers, so two packages loaded separately, each with its own store,
// are unequal even when their files are the same.
bool PreparedPackage::operator==(const PreparedPackage& other) const {
  return routePackage == other.routePackage && sameBitmap(mapBackground, other.mapBackground) &&
         mapBackgrounds == other.mapBackgrounds &&
         singleMapBackground == other.singleMapBackground && segmentStore == other.segmentStore;
}

namespace {

// The name under which `decoded`'s `bitmap` is served: the Dark name when the
// Light image stands in by the Dark one.
const std::string& lightName(const DecodedMapBackground& decoded) {
  const MapBackground& m = decoded.metadata;
  return decoded.lightUsesDarkFallback && m.darkFilename ? *m.darkFilename : m.filename;
}

}  // namespace

// In `match`, an empty optional means the name is not this background's and the search goes on; a
// null bitmap inside it means the name is known but has no image, and the search ends there. With
// Light "a.png" standing in by Dark "b.png", "b.png" gives `bitmap` and "a.png" matches nothing
// here.
SharedBitmap mapImageForFilename(const PreparedPackage& package, std::string_view filename) {
  auto match = [filename](const DecodedMapBackground& d) -> std::optional<SharedBitmap> {
    if (filename == lightName(d)) return d.bitmap;
    if (d.metadata.darkFilename && filename == *d.metadata.darkFilename) return d.darkBitmap;
    return std::nullopt;
  };
  if (package.singleMapBackground) {
    if (auto found = match(*package.singleMapBackground)) return *found;
  }
  for (const DecodedMapBackground& d : package.mapBackgrounds) {
    if (auto found = match(d)) return *found;
  }
  if (package.segmentStore) return package.segmentStore->bitmapForFilename(filename);
  return nullptr;
}

MapBackgroundStatus mapBackgroundStatus(const PreparedPackage& package) {
  const Manifest& manifest = package.routePackage.manifest;
  // A filled segment list takes precedence over a single background; an empty list counts as
  // absent. Three usable segments of five give segmented(3, 5), none gives unavailable.
  if (manifest.mapBackgrounds && !manifest.mapBackgrounds->empty()) {
    const auto total = static_cast<std::int64_t>(manifest.mapBackgrounds->size());
    const auto usable =
        static_cast<std::int64_t>(package.segmentStore ? package.segmentStore->usableMetadata().size()
                                                       : package.mapBackgrounds.size());
    return usable > 0 ? MapBackgroundStatus::segmented(usable, total)
                      : MapBackgroundStatus::unavailable();
  }
  if (!manifest.mapBackground) return MapBackgroundStatus::noMapBackground();
  return package.mapBackground ? MapBackgroundStatus::available()
                               : MapBackgroundStatus::unavailable();
}

std::string mapBackgroundStatusText(const MapBackgroundStatus& status) {
  switch (status.kind) {
    case MapBackgroundStatus::Kind::available:
      return "Map Background available";
    case MapBackgroundStatus::Kind::noMapBackground:
      return "Route Only \u2014 this package does not contain a map background";
    case MapBackgroundStatus::Kind::unavailable:
      return "Route Only \u2014 the map background is missing, corrupt, unsupported, or does not "
             "match its metadata";
    case MapBackgroundStatus::Kind::segmented:
      if (status.usable == status.total) {
        return "Segmented Map Background available \u2014 " + std::to_string(status.usable) +
               " local segments";
      }
      return "Segmented Map Background degraded \u2014 " + std::to_string(status.usable) + " of " +
             std::to_string(status.total) + " local segments available";
  }
  return {};
}

}  // namespace velm
