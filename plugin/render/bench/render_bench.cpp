// Frame drawing and plan building measured against the floor of the same
// surface: clearing it and running the final premultiply pass (for the float
// formats the clear alone), which every frame pays whatever it draws. The
// pass skips clear and opaque blocks, so on a cleared surface it costs almost
// nothing; the 8-bit floor therefore runs it over the pixels of the measured
// frame itself (the straight-alpha frame, restored untimed before each pass).
//
//   velm_render_bench [--benchmark_filter=... ...]
//
// Every benchmark runs five times and the ratios use the medians, which
// keeps them steady on a busy machine.
//
// After the usual table it prints one line per ratio, e.g.
//   ratio  1080p BGRA frame / floor: 1.90x (goal: at most 2.00x)

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "velm/render/plan.h"
#include "velm/render/plan_builder.h"
#include "velm/render/surface.h"
#include "velm/testing/bench_ratio.h"

namespace velm {
namespace {

constexpr int kRoutePoints = 2048;

// A walk of kRoutePoints points one second apart wandering through a map of
// 2560 × 1440 pixels that covers it with a margin.
struct Scene {
  PreparedPackage package;
  double routeTime = 0;

  Scene() {
    VelmRoutePackageInput& input = package.routePackage;
    input.manifest.packageIdentifier = Uuid::random();
    input.manifest.routeStartedAt = *parseInternetDate("2024-05-01T08:30:00Z");
    input.routeFingerprint = 42;
    std::mt19937 random(7);
    std::normal_distribution<double> step(0, 1);
    double latitude = 52.37;
    double longitude = 4.89;
    double heading = 0;
    for (int i = 0; i < kRoutePoints; ++i) {
      RoutePoint p;
      p.timestamp = addingSeconds(input.manifest.routeStartedAt, i);
      heading += step(random) * 0.3;
      latitude += std::cos(heading) * 1.2e-5;
      longitude += std::sin(heading) * 2.0e-5;
      p.latitude = latitude;
      p.longitude = longitude;
      input.routePoints.push_back(p);
    }
    input.manifest.routePointCount = kRoutePoints;
    routeTime = kRoutePoints - 1;

    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (const RoutePoint& p : input.routePoints) {
      const MapPoint m = mapPoint(p.latitude, p.longitude);
      minX = std::min(minX, m.x);
      maxX = std::max(maxX, m.x);
      minY = std::min(minY, m.y);
      maxY = std::max(maxY, m.y);
    }
    // A 16:9 rectangle around the route, the route filling most of it.
    double width = std::max(maxX - minX, (maxY - minY) * 16 / 9) * 1.25;
    double height = width * 9 / 16;
    DecodedMapBackground map;
    map.metadata.filename = "map-background.png";
    map.metadata.pixelWidth = 2560;
    map.metadata.pixelHeight = 1440;
    map.metadata.scale = 2;
    map.metadata.mapRectOriginX = (minX + maxX) / 2 - width / 2;
    map.metadata.mapRectOriginY = (minY + maxY) / 2 - height / 2;
    map.metadata.mapRectWidth = width;
    map.metadata.mapRectHeight = height;
    auto bitmap = std::make_shared<VelmRouteOverlayBitmap>();
    bitmap->width = 2560;
    bitmap->height = 1440;
    bitmap->rgbaPixels.resize(2560u * 1440u * 4u);
    // A street map as snapshots show one: flat land, water and parks, a grid
    // of streets with softened edges, and small dark labels here and there.
    std::mt19937 labels(11);
    for (int y = 0; y < 1440; ++y) {
      for (int x = 0; x < 2560; ++x) {
        std::uint8_t c[4] = {238, 234, 226, 255};
        const auto set = [&](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
          c[0] = r;
          c[1] = g;
          c[2] = b;
        };
        if (std::abs(y - x * 3 / 10 - 500) < 70) set(170, 210, 240);
        if ((x / 400 + y / 300) % 5 == 0 && x % 400 > 80 && y % 300 > 60) set(200, 230, 190);
        const int sx = x % 130;
        const int sy = y % 90;
        if (sx < 6 || sy < 6) set(255, 255, 255);
        if (sx == 6 || sy == 6) set(246, 244, 240);
        if (x % 650 < 12 || y % 470 < 12) set(252, 224, 160);
        if (labels() % 1000 < 4) set(90, 90, 96);
        std::copy(c, c + 4, bitmap->rgbaPixels.begin() + (static_cast<std::ptrdiff_t>(y) * 2560 + x) * 4);
      }
    }
    map.bitmap = bitmap;
    package.singleMapBackground = map;
    package.mapBackground = bitmap;
  }

  VelmRouteOverlayRenderPlan plan() const { return makeRenderPlan(package, routeTime, RenderPlanOptions{}); }
};

const Scene& scene() {
  static const Scene s;
  return s;
}

struct Frame {
  int width;
  int height;
  VelmRouteOverlayPixelFormat format;
  std::size_t bytesPerRow() const { return static_cast<std::size_t>(width) * bytesPerPixel(format); }
};

enum class Content { nothing, routeOverMap, routeAlone, mapAlone };

void drawFrames(benchmark::State& state, const Frame& frame, Content content) {
  VelmRouteOverlayRenderPlan plan = VelmRouteOverlayRenderPlan::emptyPlan();
  if (content != Content::nothing) {
    RenderPlanOptions options;
    options.showsMapBackground = content != Content::routeAlone;
    plan = makeRenderPlan(scene().package, scene().routeTime, options);
  }
  if (content == Content::mapAlone) {
    // The panel with nothing on it: only the start marker, far smaller.
    plan.visibleRoutePoints.clear();
    plan.currentPosition.reset();
    plan.endPosition.reset();
  } else if (content != Content::nothing &&
      (plan.visibleRoutePoints.size() != kRoutePoints || !plan.currentPosition || !plan.startPosition ||
       !plan.mapBackground != (content == Content::routeAlone))) {
    state.SkipWithError("the plan is not the fully walked route over its map");
    return;
  }
  std::vector<std::uint8_t> bytes(frame.bytesPerRow() * static_cast<std::size_t>(frame.height));
  MemorySurface surface(bytes.data(), frame.width, frame.height, frame.bytesPerRow(), surfaceCode(frame.format));
  // One frame before timing: the surface's pages are mapped and the kernels'
  // scratch buffers sized, as in a host that draws frame after frame.
  (void)renderIntoSurface(surface, ImageOrigin::bottomLeft, plan, plan.mapBackground.get());
  for (auto _ : state) {
    const auto result = renderIntoSurface(surface, ImageOrigin::bottomLeft, plan, plan.mapBackground.get());
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
}

constexpr Frame kHD{1920, 1080, VelmRouteOverlayPixelFormat::bgra};
constexpr Frame kUHDFloat{3840, 2160, VelmRouteOverlayPixelFormat::rgbaFloat};
constexpr Frame kHDHalf{1920, 1080, VelmRouteOverlayPixelFormat::rgbaHalf};

// Clearing a surface of the frame's size, then the final pass over the frame's
// own straight-alpha pixels.
void BM_Floor1080BGRA(benchmark::State& state) {
  const Frame& frame = kHD;
  const VelmRouteOverlayRenderPlan plan = makeRenderPlan(scene().package, scene().routeTime, RenderPlanOptions{});
  const std::size_t size = frame.bytesPerRow() * static_cast<std::size_t>(frame.height);
  std::vector<std::uint8_t> straight(size);
  std::vector<std::uint8_t> cleared(size);
  std::vector<std::uint8_t> passed(size);
  MemorySurface straightSurface(straight.data(), frame.width, frame.height, frame.bytesPerRow(),
                                surfaceCode(frame.format));
  MemorySurface clearedSurface(cleared.data(), frame.width, frame.height, frame.bytesPerRow(),
                               surfaceCode(frame.format));
  const VelmRouteOverlayRenderPlan empty = VelmRouteOverlayRenderPlan::emptyPlan();
  (void)renderIntoSurface(straightSurface, ImageOrigin::bottomLeft, plan, plan.mapBackground.get(),
                          SurfaceAlpha::straight);
  passed = straight;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(straight.begin(), straight.end(), passed.begin());
    state.ResumeTiming();
    const auto result = renderIntoSurface(clearedSurface, ImageOrigin::bottomLeft, empty, nullptr,
                                          SurfaceAlpha::straight);
    premultiplySurface(passed.data(), frame.width, frame.height, frame.bytesPerRow());
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(passed.data());
    benchmark::ClobberMemory();
  }
}
void BM_Frame1080BGRA(benchmark::State& state) { drawFrames(state, kHD, Content::routeOverMap); }
void BM_Frame1080BGRANoMap(benchmark::State& state) { drawFrames(state, kHD, Content::routeAlone); }
void BM_Map1080BGRA(benchmark::State& state) { drawFrames(state, kHD, Content::mapAlone); }
void BM_Floor2160RGfA(benchmark::State& state) { drawFrames(state, kUHDFloat, Content::nothing); }
void BM_Frame2160RGfA(benchmark::State& state) { drawFrames(state, kUHDFloat, Content::routeOverMap); }
void BM_Map2160RGfA(benchmark::State& state) { drawFrames(state, kUHDFloat, Content::mapAlone); }
void BM_Floor1080RGhA(benchmark::State& state) { drawFrames(state, kHDHalf, Content::nothing); }
void BM_Frame1080RGhA(benchmark::State& state) { drawFrames(state, kHDHalf, Content::routeOverMap); }
void BM_Map1080RGhA(benchmark::State& state) { drawFrames(state, kHDHalf, Content::mapAlone); }

// The frames of a clip whose map does not change: 30 consecutive frames at
// 1/30 s steps (the route advancing), drawn one per iteration through the
// shared image, so that the map panel, and the route up to the frame's last
// recorded point, come from the panel caches as they do in the plug-in.
// BM_Frame1080BGRA above draws the panel and the whole route afresh every
// time.
void drawClip(benchmark::State& state, const Frame& frame) {
  std::vector<VelmRouteOverlayRenderPlan> plans;
  for (int k = 0; k < 30; ++k) {
    plans.push_back(makeRenderPlan(scene().package, scene().routeTime - 1 + k / 30.0, RenderPlanOptions{}));
  }
  std::vector<std::uint8_t> bytes(frame.bytesPerRow() * static_cast<std::size_t>(frame.height));
  MemorySurface surface(bytes.data(), frame.width, frame.height, frame.bytesPerRow(), surfaceCode(frame.format));
  const SharedBitmap image = plans.front().mapBackground;
  if (!image) {
    state.SkipWithError("the plan has no map");
    return;
  }
  (void)renderIntoSurface(surface, ImageOrigin::bottomLeft, plans.front(), image);
  std::size_t k = 0;
  for (auto _ : state) {
    const auto result = renderIntoSurface(surface, ImageOrigin::bottomLeft, plans[k], image);
    k = (k + 1) % plans.size();
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
}
void BM_Clip1080BGRA(benchmark::State& state) { drawClip(state, kHD); }
void BM_Clip2160RGfA(benchmark::State& state) { drawClip(state, kUHDFloat); }
void BM_Clip1080RGhA(benchmark::State& state) { drawClip(state, kHDHalf); }

// The per-frame plan work of the plug-in: the plan (timed points already
// cached), its JSON text for the state blob, and decoding it again for the
// render call. The map image never travels in the blob.
void BM_PlanBuildEncodeDecode(benchmark::State& state) {
  const Scene& s = scene();
  (void)s.plan();  // fills the timed-points cache
  for (auto _ : state) {
    VelmRouteOverlayRenderPlan plan = s.plan();
    plan.mapBackground = nullptr;
    Expected<std::string> text = encodeRenderPlan(plan);
    Expected<VelmRouteOverlayRenderPlan> decoded = decodeRenderPlan(*text);
    if (!decoded || decoded->routePoints.size() != kRoutePoints) {
      state.SkipWithError("the plan did not decode");
      return;
    }
    benchmark::DoNotOptimize(decoded);
  }
}

// The three parts of the above one by one (for information).
void BM_PlanBuild(benchmark::State& state) {
  const Scene& s = scene();
  (void)s.plan();
  for (auto _ : state) {
    VelmRouteOverlayRenderPlan plan = s.plan();
    benchmark::DoNotOptimize(plan);
  }
}
void BM_PlanEncode(benchmark::State& state) {
  VelmRouteOverlayRenderPlan plan = scene().plan();
  plan.mapBackground = nullptr;
  for (auto _ : state) {
    Expected<std::string> text = encodeRenderPlan(plan);
    benchmark::DoNotOptimize(text);
  }
}
void BM_PlanDecode(benchmark::State& state) {
  VelmRouteOverlayRenderPlan plan = scene().plan();
  plan.mapBackground = nullptr;
  const std::string text = encodeRenderPlan(plan).value();
  for (auto _ : state) {
    Expected<VelmRouteOverlayRenderPlan> decoded = decodeRenderPlan(text);
    benchmark::DoNotOptimize(decoded);
  }
}

BENCHMARK(BM_Floor1080BGRA)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Frame1080BGRA)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Frame1080BGRANoMap)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Map1080BGRA)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Floor2160RGfA)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Frame2160RGfA)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Map2160RGfA)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Floor1080RGhA)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Frame1080RGhA)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Map1080RGhA)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Clip1080BGRA)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Clip2160RGfA)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Clip1080RGhA)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PlanBuildEncodeDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PlanBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PlanEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PlanDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

VELM_BENCH_RATIO("1080p BGRA frame / floor", "BM_Frame1080BGRA", "BM_Floor1080BGRA", 2.0);
VELM_BENCH_RATIO("1080p BGRA frame of a clip, map unchanged / floor", "BM_Clip1080BGRA", "BM_Floor1080BGRA", 1.5);
VELM_BENCH_RATIO("1080p BGRA frame without the map / floor (for information)", "BM_Frame1080BGRANoMap",
                 "BM_Floor1080BGRA", bench::Goal::none());
VELM_BENCH_RATIO("1080p BGRA map panel alone / floor (for information)", "BM_Map1080BGRA", "BM_Floor1080BGRA",
                 bench::Goal::none());
VELM_BENCH_RATIO("2160p RGfA frame / floor", "BM_Frame2160RGfA", "BM_Floor2160RGfA", 2.0);
VELM_BENCH_RATIO("2160p RGfA map panel alone / floor (for information)", "BM_Map2160RGfA", "BM_Floor2160RGfA",
                 bench::Goal::none());
VELM_BENCH_RATIO("1080p RGhA frame / floor", "BM_Frame1080RGhA", "BM_Floor1080RGhA", 3.0);
VELM_BENCH_RATIO("1080p RGhA map panel alone / floor (for information)", "BM_Map1080RGhA", "BM_Floor1080RGhA",
                 bench::Goal::none());
VELM_BENCH_RATIO("2160p RGfA frame of a clip, map unchanged / floor (for information)", "BM_Clip2160RGfA",
                 "BM_Floor2160RGfA", bench::Goal::none());
VELM_BENCH_RATIO("1080p RGhA frame of a clip, map unchanged / floor (for information)", "BM_Clip1080RGhA",
                 "BM_Floor1080RGhA", bench::Goal::none());
VELM_BENCH_RATIO("plan build + JSON encode + decode, share of the 1080p BGRA frame", "BM_PlanBuildEncodeDecode",
                 "BM_Frame1080BGRA", 0.10);

}  // namespace
}  // namespace velm
