#include "test_support.h"

#include <fcntl.h>
#include <spng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>

#include "velm/fxplug/memory_host.h"
#include "velm/fxplug/plugin.h"
#include "velm/package/writer.h"
#include "velm/render/surface.h"

extern char** environ;

namespace velm::frei0r::testing {
namespace {

using namespace velm::fxplug;

const Date kRouteStart = Date(std::chrono::seconds(1714552200));  // 2024-05-01T08:30:00Z

double mapX(double longitude) { return (longitude + 180) / 360 * 268435456.0; }
double mapY(double latitude) {
  const double angle = latitude * std::numbers::pi / 180;
  return (1 - std::log(std::tan(angle) + 1 / std::cos(angle)) / std::numbers::pi) * 0.5 *
         268435456.0;
}

// A map whose rectangle has the image's aspect and covers points first ... last.
MapBackground mapCovering(const std::vector<RoutePoint>& points, std::size_t first,
                          std::size_t last, int width, int height, const std::string& name) {
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (std::size_t i = first; i <= last; ++i) {
    minX = std::min(minX, mapX(points[i].longitude));
    maxX = std::max(maxX, mapX(points[i].longitude));
    minY = std::min(minY, mapY(points[i].latitude));
    maxY = std::max(maxY, mapY(points[i].latitude));
  }
  const double span = std::max({maxX - minX, maxY - minY, 100.0}) * 1.4;
  MapBackground map;
  map.filename = name + ".png";
  map.darkFilename = name + "-dark.png";
  map.pixelWidth = width;
  map.pixelHeight = height;
  map.scale = 1;
  map.mapRectWidth = span * width / std::max(width, height);
  map.mapRectHeight = span * height / std::max(width, height);
  map.mapRectOriginX = (minX + maxX) / 2 - map.mapRectWidth / 2;
  map.mapRectOriginY = (minY + maxY) / 2 - map.mapRectHeight / 2;
  return map;
}

Bytes patternPNG(int width, int height, std::uint8_t seed) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(seed + x * 3);
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(height - 1, 1));
      p[2] = static_cast<std::uint8_t>(seed ^ (x * y));
      p[3] = static_cast<std::uint8_t>(160 + (x + y) % 96);
    }
  }
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{};
  header.width = static_cast<std::uint32_t>(width);
  header.height = static_cast<std::uint32_t>(height);
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  int rc = spng_set_ihdr(ctx, &header);
  if (!rc) rc = spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (rc) {
    std::fprintf(stderr, "PNG encoding failed: %s\n", spng_strerror(rc));
    std::abort();
  }
  std::size_t size = 0;
  int error = 0;
  auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
  spng_ctx_free(ctx);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

}  // namespace

TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  path_ = std::filesystem::temp_directory_path() /
          ("velm-frei0r-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path writeTestPackage(const std::filesystem::path& folder,
                                       const std::string& name, MapKind maps) {
  VelmRoutePackage package;
  Manifest& m = package.manifest;
  m.packageIdentifier = Uuid::random();
  m.title = name;
  m.createdAt = kRouteStart;
  m.routeStartedAt = kRouteStart;
  constexpr int kPoints = 40;
  constexpr double kSpacing = 15;
  for (int i = 0; i < kPoints; ++i) {
    RoutePoint p;
    p.timestamp = addingSeconds(kRouteStart, i * kSpacing);
    const double a = i * 0.21;
    p.latitude = 52.52 + 0.0025 * std::sin(a) + i * 0.00005;
    p.longitude = 13.405 + 0.003 * std::cos(a * 0.7) + i * 0.00007;
    p.horizontalAccuracy = 5;
    package.routePoints.push_back(p);
  }
  m.durationSeconds = (kPoints - 1) * kSpacing;
  m.routeEndedAt = addingSeconds(kRouteStart, m.durationSeconds);
  m.routePointCount = kPoints;
  VideoReference video;
  video.kind = "localVideo";
  video.displayName = "walk.mov";
  video.offsetSeconds = 4;
  m.videoReferences = {video};
  if (maps == MapKind::single) {
    MapBackground map = mapCovering(package.routePoints, 0, kPoints - 1, 96, 72, "map-background");
    package.mapBackgroundDataByFilename[map.filename] = patternPNG(96, 72, 10);
    package.mapBackgroundDataByFilename[*map.darkFilename] = patternPNG(96, 72, 200);
    package.mapBackgroundData = package.mapBackgroundDataByFilename[map.filename];
    m.mapBackground = map;
  } else if (maps == MapKind::segmented) {
    std::vector<MapBackground> segments;
    for (int s = 0; s < 2; ++s) {
      const std::size_t first = static_cast<std::size_t>(s) * 20;
      const std::size_t last = std::min<std::size_t>(first + 20, kPoints - 1);
      MapBackground seg = mapCovering(package.routePoints, first, last, 64, 48,
                                      "map-segment-" + std::to_string(s + 1));
      seg.firstRoutePointIndex = static_cast<std::int64_t>(first);
      seg.lastRoutePointIndex = static_cast<std::int64_t>(last);
      seg.startTimestamp = package.routePoints[first].timestamp;
      seg.endTimestamp = package.routePoints[last].timestamp;
      package.mapBackgroundDataByFilename[seg.filename] =
          patternPNG(64, 48, static_cast<std::uint8_t>(40 + 70 * s));
      package.mapBackgroundDataByFilename[*seg.darkFilename] =
          patternPNG(64, 48, static_cast<std::uint8_t>(150 + 50 * s));
      segments.push_back(seg);
    }
    m.mapBackgrounds = segments;
  }
  const auto location = folder / (name + ".velmroute");
  auto written = writeRoutePackage(location, package);
  if (!written) {
    std::fprintf(stderr, "writing the test package failed: %s\n",
                 written.error().message.c_str());
    std::abort();
  }
  return location;
}

std::vector<std::string> frei0rTexts(const OverlaySettings& s, const std::string& timeUnit,
                                     const std::string& yes, const std::string& no) {
  static const char* const kPositions[] = {"Top Left", "Top Right", "Bottom Left",
                                           "Bottom Right", "Center"};
  static const char* const kSizes[] = {"Small", "Medium", "Large"};
  static const char* const kCorners[] = {"Square", "Rounded", "Very Rounded"};
  static const char* const kOpacities[] = {"50%", "75%", "90%", "100%"};
  auto number = [](double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(17);
    out << value;
    return out.str();
  };
  return {s.selection,
          timeUnit,
          s.gpxTimestamps ? "GPX Timestamps" : "Clip Duration",
          number(s.timingOffset),
          number(s.clipStart),
          number(s.clipDuration),
          s.showsCurrentPosition ? yes : no,
          s.showsMarkers ? yes : no,
          s.showsMap ? yes : no,
          s.darkMap ? "Dark" : "Light",
          kPositions[s.mapPosition],
          kSizes[s.mapSize],
          kCorners[s.mapCorners],
          kOpacities[s.mapOpacity]};
}

Frame referenceFrame(const OverlaySettings& s, double seconds, int width, int height) {
  auto host = std::make_shared<MemoryHost>();
  auto plugin = std::make_shared<VelmWalkRouteOverlayPlugin>(host);
  (void)plugin->addParameters();  // always succeeds
  host->setText(kSavedRoutePackageSelection, s.selection);
  host->setPopup(kRouteTiming, s.gpxTimestamps ? 1 : 0);
  host->setFloat(kTimingOffset, s.timingOffset);
  host->setToggle(kShowCurrentPosition, s.showsCurrentPosition);
  host->setToggle(kShowStartAndEndMarkers, s.showsMarkers);
  host->setToggle(kMapBackground, s.showsMap);
  host->setPopup(kMapAppearance, s.darkMap ? 1 : 0);
  host->setPopup(kMapPosition, s.mapPosition);
  host->setPopup(kMapSize, s.mapSize);
  host->setPopup(kMapCorners, s.mapCorners);
  host->setPopup(kMapOpacity, s.mapOpacity);
  host->setClip(s.clipStart, s.clipDuration);

  Frame frame(static_cast<std::size_t>(width) * height * 4, 0xAB);
  std::string state;
  if (!plugin->pluginState(&state, HostTime{seconds}, 0)) return {};
  MemorySurface surface(frame.data(), width, height, static_cast<std::size_t>(width) * 4,
                        kSurfaceCodeRGBA);
  RenderImage image;
  image.ioSurface = &surface;
  image.imageOrigin = ImageOrigin::topLeft;
  image.imagePixelBounds = {0, 0, width, height};
  image.alpha = SurfaceAlpha::straight;
  if (!plugin->renderDestinationImage(image, &state, HostTime{seconds})) return {};
  return frame;
}

bool hasVisiblePixels(const Frame& frame) {
  for (std::size_t i = 3; i < frame.size(); i += 4) {
    if (frame[i] != 0) return true;
  }
  return false;
}

std::string firstDifference(const Frame& actual, const Frame& expected, int width) {
  if (actual.size() != expected.size()) {
    return "sizes differ: " + std::to_string(actual.size()) + " bytes against " +
           std::to_string(expected.size());
  }
  std::size_t count = 0;
  std::size_t first = actual.size();
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] != expected[i]) {
      ++count;
      first = std::min(first, i);
    }
  }
  if (count == 0) return "equal";
  const std::size_t pixel = first / 4;
  return std::to_string(count) + " bytes differ; first at pixel (" +
         std::to_string(pixel % width) + ", " + std::to_string(pixel / width) + ") channel " +
         std::to_string(first % 4) + ": " + std::to_string(actual[first]) + " against " +
         std::to_string(expected[first]);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

RunResult run(const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& environment) {
  TempFolder folder;
  const auto outPath = folder.path() / "stdout";
  const auto errPath = folder.path() / "stderr";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    const std::string key = entry.substr(0, entry.find('='));
    if (!environment.contains(key)) env.push_back(entry);
  }
  for (const auto& [key, value] : environment) env.push_back(key + "=" + value);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  RunResult result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) return result;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.standardOutput = readFile(outPath);
  result.standardError = readFile(errPath);
  return result;
}

std::optional<std::filesystem::path> findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const auto candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

bool underCI() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

std::vector<Frame> splitFrames(const std::string& bytes, int width, int height) {
  const std::size_t size = static_cast<std::size_t>(width) * height * 4;
  std::vector<Frame> frames;
  for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
    frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
  return frames;
}

}  // namespace velm::frei0r::testing
