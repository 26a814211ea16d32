/*
 * Turns a requested map area into a finished image. A snapshot checks the request, plans zoom and
 * tile range, fetches tiles not yet held, decodes them into one mosaic, resamples that to the
 * image size, then darkens it if needed and draws the attribution. The tile range is derived from
 * the filter taps, so mosaic and filter agree. One lock guards the shared state; tile bytes and
 * the last composite are kept while a preparation scope is open and dropped when the last one
 * ends. The closing functions gather settings and open the tile sources.
 */
#include "velm/maps/tile_map_snapshotter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "parallel.h"
#include "resampler.h"
#include "text_renderer.h"

namespace velm::maps {

namespace {

// Shows through transparent tile pixels and fills the area north and south of the world.
constexpr std::uint8_t kBackground[3] = {242, 239, 233};

Error serviceError(MapTilesErrorCode code, std::string message) { return mapTilesError(code, std::move(message)); }

// Division rounding down, where C++ rounds towards zero. Source pixel -1 belongs to tile -1: -1 /
// 256 is 0 with a negative remainder, so q is lowered to -1.
long long floorDiv(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The resampler ignores alpha, so transparency has to be resolved here first. Adding 127 before
// dividing by 255 rounds to nearest.
void blendOverBackground(RgbaImage& tile) {
  std::uint8_t* p = tile.pixels.data();
  std::size_t n = tile.pixels.size();
  for (std::size_t i = 0; i < n; i += 4) {
    int a = p[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) p[i + c] = static_cast<std::uint8_t>((p[i + c] * a + kBackground[c] * (255 - a) + 127) / 255);
    p[i + 3] = 255;
  }
}

// Identifies a composite by exact equality. The appearance is left out because a composite is
// stored before darkening and lettering, so light and derived dark images of the same area can
// share it.
struct CompositeKey {
  const TileSource* source = nullptr;
  MapRect covered;
  int width = 0;
  int height = 0;
  bool operator==(const CompositeKey&) const = default;
};

}  // namespace

void darkMapColors(RgbaImage& image) {
  std::uint8_t* p = image.pixels.data();
  std::size_t n = image.pixels.size();
  for (std::size_t i = 0; i + 3 < n; i += 4) {
    int r = p[i], g = p[i + 1], b = p[i + 2];
    int high = std::max(r, std::max(g, b));
    int low = std::min(r, std::min(g, b));
    // Adding this to each channel swaps light and dark but keeps the differences between channels:
    // the highest becomes 255 - low and the lowest 255 - high, so results stay within 0 to 255.
    int shift = 255 - high - low;
    for (int c = 0; c < 3; ++c) {
      int inverted = p[i + c] + shift;
      // Compresses the range to 16 to 207. The background (242, 239, 233) has shift -220, is
      // inverted to (22, 19, 13) and ends as (33, 30, 26).
      p[i + c] = static_cast<std::uint8_t>(16 + (inverted * 3 + 2) / 4);
    }
  }
}

// What survives between snapshots; used only with lock_ held.
struct TileMapSnapshotter::State {
  int openScopes = 0;
  // Holds the encoded bytes, not pixels. The source is part of the key because light and dark
  // sources use the same tile numbers.
  std::map<std::pair<const TileSource*, TileKey>, std::shared_ptr<const Bytes>> tiles;
  std::optional<CompositeKey> compositeKey;
  RgbaImage composite;
  std::unique_ptr<TextRenderer> text;

  // Leaves the text renderer alone, so the font is loaded once per snapshotter and not once per
  // preparation.
  void forget() {
    tiles.clear();
    compositeKey.reset();
    composite = RgbaImage();
  }
};

namespace {

class Scope final : public MapSnapshotService::PreparationScope {
 public:
  explicit Scope(std::function<void()> end) : end_(std::move(end)) {}
  // Ending the preparation in the destructor covers early returns and exceptions too. The callback
  // refers to the snapshotter, which must outlive its scopes.
  ~Scope() override { end_(); }

 private:
  std::function<void()> end_;
};

}  // namespace

TileMapSnapshotter::TileMapSnapshotter(TileMapSnapshotterOptions options)
    : options_(std::move(options)), state_(std::make_unique<State>()) {
  if (options_.threads == 0) {
    options_.threads = defaultWorkerThreads();
  }
}

TileMapSnapshotter::~TileMapSnapshotter() = default;

std::unique_ptr<MapSnapshotService::PreparationScope> TileMapSnapshotter::beginPreparation() {
  MutexLock guard(lock_);
  ++state_->openScopes;
  return std::make_unique<Scope>([this] {
    MutexLock inner(lock_);
    // Scopes may overlap; only the end of the last one clears the caches.
    if (--state_->openScopes == 0) state_->forget();
  });
}

MapRect TileMapSnapshotter::coveredRect(const MapRect& requested, double pointWidth, double pointHeight) {
  double aspect = pointWidth / pointHeight;
  double width = requested.width;
  double height = requested.height;
  // Only one side grows, about the centre, so the requested area stays fully visible. A 100 x 100
  // area for a 200 x 100 image becomes 200 x 100 and starts 50 further left.
  if (width / height > aspect) {
    height = width / aspect;
  } else {
    width = height * aspect;
  }
  return MapRect{requested.midX() - width / 2, requested.midY() - height / 2, width, height};
}

// Picks the coarsest zoom whose tile pixels are no larger than an image pixel, within the source's
// levels. For 3 map points per pixel, 20 - 1.585 rounds up to 19, where a tile pixel spans 2. The
// 1e-9 keeps an exact power of two, such as 4 giving 18, from slipping to the next level through
// rounding error.
int TileMapSnapshotter::zoomFor(double mapPointsPerPixel, int minimum, int maximum) {
  // A tile pixel at zoom z spans 2^(28 - 8 - z) map points.
  double wanted = std::ceil(20.0 - std::log2(mapPointsPerPixel) - 1e-9);
  // A NaN would pass through clamp, and converting it to int is undefined.
  if (!std::isfinite(wanted)) wanted = maximum;
  return static_cast<int>(std::clamp<double>(wanted, minimum, maximum));
}

namespace {

// A plan with the filter taps that resample its tiles into the image.
struct PlanWithTaps {
  TileMapSnapshotter::Plan plan;
  Taps columns;
  Taps rows;
};

PlanWithTaps planWithTaps(const MapRect& requested, double pointWidth, double pointHeight, double scale,
                          int minimumZoom, int maximumZoom) {
  PlanWithTaps result;
  TileMapSnapshotter::Plan& plan = result.plan;
  plan.covered = TileMapSnapshotter::coveredRect(requested, pointWidth, pointHeight);
  // Rounding to whole pixels can make the two scales below differ slightly. The zoom follows the
  // finer one, and each axis gets its own step.
  plan.pixelWidth = static_cast<int>(std::lround(pointWidth * scale));
  plan.pixelHeight = static_cast<int>(std::lround(pointHeight * scale));
  double perPixelX = plan.covered.width / plan.pixelWidth;
  double perPixelY = plan.covered.height / plan.pixelHeight;
  plan.zoom = TileMapSnapshotter::zoomFor(std::min(perPixelX, perPixelY), minimumZoom, maximumZoom);
  double tilePixel = std::ldexp(1.0, 20 - plan.zoom);  // map points per tile pixel
  result.columns = makeTaps(plan.pixelWidth, plan.covered.x / tilePixel, perPixelX / tilePixel);
  result.rows = makeTaps(plan.pixelHeight, plan.covered.y / tilePixel, perPixelY / tilePixel);
  plan.minX = floorDiv(result.columns.sourceBegin, kTileSize);
  // sourceEnd is exclusive: an end at 512 needs tile 1 as its last, not tile 2.
  plan.maxX = floorDiv(result.columns.sourceEnd - 1, kTileSize);
  plan.minY = floorDiv(result.rows.sourceBegin, kTileSize);
  plan.maxY = floorDiv(result.rows.sourceEnd - 1, kTileSize);
  return result;
}

}  // namespace

// Runs the same calculation as snapshot(), so the plan matches what a snapshot would use, without
// fetching anything.
TileMapSnapshotter::Plan TileMapSnapshotter::plan(const MapRect& requested, double pointWidth,
                                                  double pointHeight, double scale, int minimumZoom,
                                                  int maximumZoom) {
  return planWithTaps(requested, pointWidth, pointHeight, scale, minimumZoom, maximumZoom).plan;
}

Expected<std::optional<MapSnapshot>> TileMapSnapshotter::snapshot(const MapSnapshotOptions& request,
                                                                  std::stop_token stop) {
  // Held for the whole snapshot, fetching included, so snapshots of one instance never overlap.
  MutexLock guard(lock_);
  State& state = *state_;
  // Clears the caches on each way out if no scope is open. It is declared after the guard and
  // therefore destroyed before it, while the lock is still held.
  struct Forget {
    State& state;
    ~Forget() {
      if (state.openScopes == 0) state.forget();
    }
  } forgetAfterwards{state};

  const MapRect& asked = request.mapRect;
  bool usable = std::isfinite(asked.x) && std::isfinite(asked.y) && std::isfinite(asked.width) &&
                std::isfinite(asked.height) && asked.width > 0 && asked.height > 0 &&
                std::isfinite(request.pointWidth) && std::isfinite(request.pointHeight) &&
                request.pointWidth > 0 && request.pointHeight > 0 && std::isfinite(options_.scale) &&
                options_.scale > 0;
  // Computed only for usable values, as lround has no defined result for NaN or infinity.
  long pixelWidth = usable ? std::lround(request.pointWidth * options_.scale) : 0;
  long pixelHeight = usable ? std::lround(request.pointHeight * options_.scale) : 0;
  if (!usable || pixelWidth < 1 || pixelHeight < 1 || pixelWidth > 16384 || pixelHeight > 16384) {
    return Unexpected(serviceError(MapTilesErrorCode::areaNotDrawable, "The requested map area or image size cannot be drawn."));
  }
  if (!options_.light) return Unexpected(serviceError(MapTilesErrorCode::invalidSource, "No map tile source is set."));

  bool dark = request.appearance == MapAppearance::dark;
  TileSource& source = dark && options_.dark ? *options_.dark : *options_.light;
  // Without a dark source the light tiles are used and recoloured at the end.
  bool derivedDark = dark && !options_.dark;

  if (!state.text) {
    VELM_TRY(state.text, TextRenderer::load(options_.attributionFont));
  }

  const PlanWithTaps planned = planWithTaps(asked, request.pointWidth, request.pointHeight, options_.scale,
                                            source.minimumZoom(), source.maximumZoom());
  const Plan& plan = planned.plan;
  const Taps& columns = planned.columns;
  const Taps& rows = planned.rows;
  const MapRect covered = plan.covered;
  const int width = plan.pixelWidth;
  const int height = plan.pixelHeight;
  CompositeKey key{&source, covered, width, height};

  RgbaImage image;
  if (state.compositeKey && *state.compositeKey == key) {
    // A copy, because the darkening and lettering below change the image while the stored
    // composite has to stay plain.
    image = state.composite;
  } else {
    const int zoom = plan.zoom;
    const long long tileX0 = plan.minX, tileX1 = plan.maxX, tileY0 = plan.minY, tileY1 = plan.maxY;
    long long tilesPerSide = 1LL << zoom;
    unsigned long long needed = static_cast<unsigned long long>(tileX1 - tileX0 + 1) *
                                static_cast<unsigned long long>(tileY1 - tileY0 + 1);
    // Refused before the placement loops, which also bounds their work and the size of the mosaic.
    if (needed > options_.maximumTilesPerSnapshot) {
      return Unexpected(serviceError(MapTilesErrorCode::areaNotDrawable, "The map would need " + std::to_string(needed) + " tiles at zoom " +
                                     std::to_string(zoom) + " from " + source.description() +
                                     ", more than " + std::to_string(options_.maximumTilesPerSnapshot) +
                                     " for one image."));
    }

    // Placement of every tile in the mosaic, and the distinct tiles to fetch.
    struct Placement {
      TileKey key;
      bool inWorld = false;
      int mosaicX = 0;
      int mosaicY = 0;
    };
    std::vector<Placement> placements;
    std::vector<TileKey> missing;
    for (long long ty = tileY0; ty <= tileY1; ++ty) {
      for (long long tx = tileX0; tx <= tileX1; ++tx) {
        Placement placement;
        // Negative for a tile that begins before the mosaic: with sourceBegin 300, tile 1 starts
        // at 256 and lands at -44. The copy loop clips it.
        placement.mosaicX = static_cast<int>(tx * kTileSize - columns.sourceBegin);
        placement.mosaicY = static_cast<int>(ty * kTileSize - rows.sourceBegin);
        // The world repeats east and west but ends at the north and south edges.
        placement.inWorld = ty >= 0 && ty < tilesPerSide;
        if (placement.inWorld) {
          // The second modulo is needed because % keeps the sign: at zoom 2, tx = -1 gives -1 + 4
          // = 3, the easternmost column.
          long long wrapped = ((tx % tilesPerSide) + tilesPerSide) % tilesPerSide;
          placement.key = TileKey{zoom, static_cast<int>(wrapped), static_cast<int>(ty)};
          // A view wider than the world places the same tile several times, yet it is requested
          // once.
          if (!state.tiles.count({&source, placement.key}) &&
              std::find(missing.begin(), missing.end(), placement.key) == missing.end()) {
            missing.push_back(placement.key);
          }
        }
        placements.push_back(placement);
      }
    }
    if (!missing.empty()) {
      VELM_TRY(std::vector<Bytes> fetched, source.fetchTiles(missing, stop));
      for (std::size_t i = 0; i < missing.size(); ++i) {
        // Relies on the source returning one entry per key in the same order.
        state.tiles[{&source, missing[i]}] = std::make_shared<const Bytes>(std::move(fetched[i]));
      }
    }
    // By now the fetched bytes are stored, so with a scope open a later attempt need not fetch
    // them again.
    if (stop.stop_requested()) return Unexpected(cancellationError());

    int mosaicWidth = static_cast<int>(columns.sourceEnd - columns.sourceBegin);
    int mosaicHeight = static_cast<int>(rows.sourceEnd - rows.sourceBegin);
    RgbaImage mosaic(mosaicWidth, mosaicHeight);
    // One slot per placement lets the threads report errors without a lock, and the first in
    // placement order is returned whatever the number of threads.
    std::vector<std::optional<Error>> failures(placements.size());
    parallelFor(static_cast<int>(placements.size()), options_.threads, [&](int begin, int end) {
      RgbaImage tile;
      for (int i = begin; i < end; ++i) {
        const Placement& placement = placements[i];
        if (placement.inWorld) {
          // The map is only read during the parallel loop; at() never inserts, as operator[]
          // could.
          const Bytes& bytes = *state.tiles.at({&source, placement.key});
          // The limit is larger than a tile so that images of up to 1024 pixels a side reach the
          // size check below and get a message naming their measurements.
          auto decoded = decodePng(bytes, 1024);
          if (!decoded) {
            failures[i] = serviceError(MapTilesErrorCode::tileUnusable, "Map tile " + tileKeyText(placement.key) + " from " + source.description() +
                                       " is not a usable PNG image: " + decoded.error().message);
            continue;
          }
          if (decoded->width != kTileSize || decoded->height != kTileSize) {
            failures[i] = serviceError(MapTilesErrorCode::tileUnusable, "Map tile " + tileKeyText(placement.key) + " from " + source.description() +
                                       " measures " + std::to_string(decoded->width) + " x " +
                                       std::to_string(decoded->height) + " pixels instead of 256 x 256.");
            continue;
          }
          tile = std::move(*decoded);
          blendOverBackground(tile);
        }
        int x0 = std::max(0, placement.mosaicX);
        int x1 = std::min(mosaicWidth, placement.mosaicX + kTileSize);
        int y0 = std::max(0, placement.mosaicY);
        int y1 = std::min(mosaicHeight, placement.mosaicY + kTileSize);
        for (int y = y0; y < y1; ++y) {
          std::uint8_t* target = mosaic.row(y) + static_cast<std::size_t>(x0) * 4;
          if (placement.inWorld) {
            const std::uint8_t* from = tile.row(y - placement.mosaicY) +
                                       static_cast<std::size_t>(x0 - placement.mosaicX) * 4;
            std::copy(from, from + static_cast<std::size_t>(x1 - x0) * 4, target);
          } else {
            for (int x = x0; x < x1; ++x, target += 4) {
              target[0] = kBackground[0];
              target[1] = kBackground[1];
              target[2] = kBackground[2];
              target[3] = 255;
            }
          }
        }
      }
    });
    for (auto& failure : failures) {
      if (failure) return Unexpected(std::move(*failure));
    }

    image = resample(std::move(mosaic), columns, rows, options_.threads);
    // Stored before darkening and attribution. Outside a scope the copy would be thrown away at
    // once.
    if (state.openScopes > 0) {
      state.compositeKey = key;
      state.composite = image;
    }
  }

  if (derivedDark) darkMapColors(image);
  // Drawn after the darkening, which would otherwise change the colours of the box and its text.
  state.text->drawAttribution(image, source.attribution(), options_.scale, request.appearance);

  MapSnapshot snapshot;
  snapshot.pointWidth = request.pointWidth;
  snapshot.pointHeight = request.pointHeight;
  snapshot.image = std::move(image);
  double pointWidth = request.pointWidth;
  double pointHeight = request.pointHeight;
  // Captures plain values, so it stays usable after the snapshotter is gone. Results are in
  // points, not pixels, and are not clipped: a coordinate outside the covered area gives a
  // position outside the image.
  snapshot.pointForCoordinate = [covered, pointWidth, pointHeight](Coordinate coordinate) {
    MapPoint p = mapPointForCoordinate(coordinate);
    return ImagePoint{(p.x - covered.x) / covered.width * pointWidth,
                      (p.y - covered.y) / covered.height * pointHeight};
  };
  return std::optional<MapSnapshot>(std::move(snapshot));
}

MapTileSettings mapTileSettingsFromVariables(const std::function<const char*(const char*)>& variable) {
  auto read = [&variable](const char* name) -> std::optional<std::string> {
    const char* value = variable(name);
    // A variable set to an empty string counts as unset.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
  };
  MapTileSettings settings{read("VELM_MAP_TILES"), read("VELM_MAP_TILES_DARK"), read("VELM_MAP_ATTRIBUTION")};
  settings.cacheDirectory = defaultTileCacheDirectory(read("XDG_CACHE_HOME").value_or(""), read("HOME").value_or(""));
  return settings;
}

// Fields that are set in the overrides win. An unset field keeps the base value, so an override
// cannot clear one.
MapTileSettings mergedSettings(const MapTileSettings& base, const MapTileSettings& overrides) {
  MapTileSettings merged = base;
  if (overrides.light) merged.light = overrides.light;
  if (overrides.dark) merged.dark = overrides.dark;
  if (overrides.attribution) merged.attribution = overrides.attribution;
  if (overrides.cacheDirectory) merged.cacheDirectory = overrides.cacheDirectory;
  return merged;
}

Expected<std::shared_ptr<TileMapSnapshotter>> makeTileMapSnapshotter(const MapTileSettings& settings) {
  HttpTileSourceOptions http;
  http.cacheDirectory = settings.cacheDirectory;
  if (settings.attribution) http.attribution = *settings.attribution;
  TileMapSnapshotterOptions options;
  // Only the light source has a default. Both sources share the cache directory and attribution
  // options, and failing to open either fails the whole call.
  VELM_TRY(options.light, openTileSource(settings.light.value_or(std::string(kDefaultTileUrlTemplate)), http));
  if (settings.dark) {
    VELM_TRY(options.dark, openTileSource(*settings.dark, http));
  }
  return std::make_shared<TileMapSnapshotter>(std::move(options));
}

}  // namespace velm::maps
