#pragma once
// The route package in memory: the records of "manifest.json" and of the route
// points file, and the importer's whole package. Plain values, compared field
// by field. Fields are declared in the order of the package format.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velm/package/date.h"
#include "velm/package/uuid.h"

namespace velm {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int kCurrentSchemaVersion = 3;
inline constexpr std::string_view kManifestFileName = "manifest.json";
inline constexpr std::string_view kRoutePointsFileName = "route-points.json";
inline constexpr std::string_view kSourceGPXFileName = "source.gpx";
inline constexpr std::string_view kCreatedBy = "Velm Walk";

struct RoutePoint {
  Date timestamp{};
  double latitude = 0;
  double longitude = 0;
  std::optional<double> altitude;
  double horizontalAccuracy = 0;
  std::optional<double> speed;

  bool operator==(const RoutePoint&) const = default;
};

struct VideoReference {
  enum class Kind { localVideo, photosAsset, externalCamera };

  // Written as the case name of `Kind`; read as free text.
  std::string kind;
  std::string displayName;
  std::optional<std::string> sourceIdentifier;
  std::optional<Date> startsAt;
  std::optional<double> offsetSeconds;
  bool isEmbedded = false;

  bool operator==(const VideoReference&) const = default;
};

std::string_view kindName(VideoReference::Kind kind);

struct MapBackground {
  std::string filename;
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  double scale = 0;
  double mapRectOriginX = 0;
  double mapRectOriginY = 0;
  double mapRectWidth = 0;
  double mapRectHeight = 0;
  std::optional<std::int64_t> firstRoutePointIndex;
  std::optional<std::int64_t> lastRoutePointIndex;
  std::optional<Date> startTimestamp;
  std::optional<Date> endTimestamp;
  std::optional<std::string> darkFilename;

  bool operator==(const MapBackground&) const = default;
};

struct Manifest {
  std::int64_t schemaVersion = kCurrentSchemaVersion;
  Uuid packageIdentifier{};
  std::string title;
  std::optional<std::string> walkDescription;
  Date createdAt{};
  double durationSeconds = 0;
  std::optional<double> distanceMeters;
  // "walk" or "videoWalk" as written; read as free text.
  std::string mode = "walk";
  // "iPhone" or "appleWatch" as written; read as free text.
  std::string recordingSource = "iPhone";
  std::optional<std::string> captureDeviceName;
  Date routeStartedAt{};
  Date routeEndedAt{};
  std::int64_t routePointCount = 0;
  std::string routePointsFile{kRoutePointsFileName};
  std::optional<std::string> sourceGPXFile;
  std::vector<VideoReference> videoReferences;
  std::optional<std::int64_t> primaryVideoReferenceIndex;
  std::optional<MapBackground> mapBackground;
  std::optional<std::vector<MapBackground>> mapBackgrounds;
  std::string createdBy{kCreatedBy};

  bool operator==(const Manifest&) const = default;
};

// An immutable text that copies share instead of duplicating: the source GPX
// of a long walk is tens of megabytes, and the route preview and the package
// assembled from it carry the same text. Compares by content, like a string.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text)  // NOLINT: stands in for a string
      : text_(std::make_shared<const std::string>(std::move(text))) {}
  SharedText(std::string_view text) : SharedText(std::string(text)) {}  // NOLINT
  SharedText(const char* text) : SharedText(std::string(text)) {}       // NOLINT

  const std::string& str() const { return text_ ? *text_ : noText(); }
  operator std::string_view() const { return str(); }  // NOLINT
  const char* data() const { return str().data(); }
  std::size_t size() const { return str().size(); }
  bool empty() const { return str().empty(); }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.text_ == b.text_ || a.str() == b.str();
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }

 private:
  static const std::string& noText() {
    static const std::string nothing;
    return nothing;
  }
  std::shared_ptr<const std::string> text_;
};

class RetainedFile;  // velm/package/files.h

// The file a route was converted from when it was not GPX: the package keeps
// it under `fileName` ("source.fit") beside the converted GPX of sourceGPX.
// Its content is either `bytes`, or, when `file` is set, the file kept open
// since it was imported, which the package writer copies in pieces (a long
// walk's TCX is larger than its GPX and is not held in memory).
struct SourceRecording {
  std::string fileName;
  SharedText bytes;  // the file exactly as it was read (any bytes, not only text)
  std::shared_ptr<const RetainedFile> file;

  bool operator==(const SourceRecording&) const = default;
};

struct VelmRoutePackage {
  Manifest manifest;
  std::vector<RoutePoint> routePoints;
  std::optional<SharedText> sourceGPX;
  // Only for routes converted from another format.
  std::optional<SourceRecording> sourceRecording;
  std::optional<Bytes> mapBackgroundData;
  std::map<std::string, Bytes> mapBackgroundDataByFilename;

  bool operator==(const VelmRoutePackage&) const = default;
};

// Stable ordering by ascending timestamp; equal timestamps keep list order.
std::vector<RoutePoint> sortedByTimestamp(std::vector<RoutePoint> points);

}  // namespace velm
