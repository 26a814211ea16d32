// velm_frei0r_bench: what a frei0r host pays per frame, measured in one run
// and printed as ratios (the lines beginning with "ratio"):
//   - setting all parameters with unchanged values (MLT does it before every
//     frame) against one 1920 × 1080 frame with a map;
//   - setting them with a changed package text each time against that frame;
//   - one frame through the module against the same frame through the memory
//     host (the binding's own cost).
// Usage: velm_frei0r_bench [MODULE]; the module defaults to the one built
// beside this program.

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "module_loader.h"
#include "test_support.h"
#include "velm/memory/memory_host.h"
#include "velm/fxplug/plugin.h"
#include "velm/render/surface.h"
#include "velm/testing/bench_ratio.h"

namespace {

using namespace velm::frei0r::testing;
using namespace velm::fxplug;
using Clock = std::chrono::steady_clock;

// Median seconds per call of `work`, over `rounds` rounds of `calls` calls.
double medianSeconds(int rounds, int calls, const std::function<void(int)>& work) {
  std::vector<double> samples;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) work(r * calls + i);
    samples.push_back(std::chrono::duration<double>(Clock::now() - start).count() / calls);
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : VELM_FREI0R_MODULE;
  const Module m = Module::open(path);
  if (!m.handle) {
    std::fprintf(stderr, "velm_frei0r_bench: %s\n", ::dlerror());
    return 1;
  }

  TempFolder folder;
  OverlaySettings settings;
  settings.selection = writeTestPackage(folder.path(), "Bench", MapKind::single).string();
  settings.clipDuration = 60;
  OverlaySettings other = settings;
  other.selection = writeTestPackage(folder.path(), "Other", MapKind::single).string();
  const auto texts = frei0rTexts(settings, "1", "y", "n");
  const auto otherTexts = frei0rTexts(other, "1", "y", "n");

  constexpr int kWidth = 1920, kHeight = 1080;
  f0r_instance_t instance = m.construct(kWidth, kHeight);
  std::vector<std::uint32_t> frame(static_cast<std::size_t>(kWidth) * kHeight);
  auto setTexts = [&](const std::vector<std::string>& values) { setAll(m, instance, values); };
  setTexts(texts);
  m.update(instance, 1.0, nullptr, frame.data());  // warm the caches

  const double unchanged = medianSeconds(9, 2000, [&](int) { setTexts(texts); });
  const double changed =
      medianSeconds(9, 200, [&](int i) { setTexts(i % 2 ? otherTexts : texts); });
  setTexts(texts);
  // The same frames straight through a memory host and the generator.
  auto host = std::make_shared<MemoryHost>();
  auto plugin = VelmWalkRouteOverlayPlugin::create(host);
  (void)plugin->addParameters();
  if (!host->setText(kSavedRoutePackageSelection, settings.selection)) {
    std::fprintf(stderr, "velm_frei0r_bench: the memory host refused the package selection\n");
    return 1;
  }
  host->setClip(0, settings.clipDuration);
  std::vector<std::uint32_t> direct(frame.size());
  velm::MemorySurface surface(reinterpret_cast<std::uint8_t*>(direct.data()), kWidth, kHeight,
                              kWidth * 4, velm::kSurfaceCodeRGBA);
  RenderImage image;
  image.ioSurface = &surface;
  image.imagePixelBounds = {0, 0, kWidth, kHeight};
  image.alpha = velm::SurfaceAlpha::straight;
  // Interleaved rounds, so a busy machine slows both alike.
  std::vector<double> moduleSamples, generatorSamples;
  for (int round = 0; round < 15; ++round) {
    moduleSamples.push_back(medianSeconds(1, 5, [&](int i) {
      m.update(instance, 1.0 + i * 0.04, nullptr, frame.data());
    }));
    generatorSamples.push_back(medianSeconds(1, 5, [&](int i) {
      std::string state;
      (void)plugin->pluginState(&state, HostTime{1.0 + i * 0.04}, 0);
      (void)plugin->renderDestinationImage(image, &state, HostTime{1.0 + i * 0.04});
    }));
  }
  std::sort(moduleSamples.begin(), moduleSamples.end());
  std::sort(generatorSamples.begin(), generatorSamples.end());
  const double moduleFrame = moduleSamples[moduleSamples.size() / 2];
  const double generatorFrame = generatorSamples[generatorSamples.size() / 2];
  if (frame != direct) {
    std::fprintf(stderr, "velm_frei0r_bench: the module drew other pixels than the generator\n");
    return 1;
  }
  m.destruct(instance);

  std::printf("set all parameters, unchanged   %12.3f us\n", unchanged * 1e6);
  std::printf("set all parameters, new package %12.3f us\n", changed * 1e6);
  std::printf("frame through the module        %12.3f ms\n", moduleFrame * 1e3);
  std::printf("frame through the memory host   %12.3f ms\n", generatorFrame * 1e3);
  velm::bench::printRatio("set unchanged parameters / frame", unchanged / moduleFrame, 0.001);
  velm::bench::printRatio("set parameters with a new package / frame", changed / moduleFrame, 0.01);
  velm::bench::printRatio("module frame / memory host frame", moduleFrame / generatorFrame, 1.05);
  return 0;
}
