// Importing a large GPX file against the floor: one expat pass over the same
// bytes, with namespace processing as the reader uses it and handlers that do
// nothing.

#include <benchmark/benchmark.h>
#include <expat.h>

#include <climits>

#include "velm/testing/bench_ratio.h"
#include "generated_gpx.h"
#include "velm/sources/gpx_importer.h"

namespace {

// Generated on the first call. Both benchmarks call this before their timed loop, so generation is
// not measured and both read the same bytes.
const std::string& largeGPX() {
  static const std::string text = velm::bench::makeGeneratedGPX(velm::bench::kLargeTrackPoints);
  return text;
}

// Installed so that expat still makes its calls for elements and text; the floor includes the cost
// of those calls but no work inside them.
void XMLCALL ignoreStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL ignoreEnd(void*, const XML_Char*) {}
void XMLCALL ignoreText(void*, const XML_Char*, int) {}

void BM_ExpatFloor(benchmark::State& state) {
  const std::string& text = largeGPX();
  for (auto _ : state) {
    // A parser that has finished one document takes no second one without a reset, so each pass
    // creates its own, and its creation and release count towards the floor. The newline separates
    // namespace URI and local name in the names expat reports.
    XML_Parser parser = XML_ParserCreateNS("UTF-8", '\n');
    XML_SetElementHandler(parser, ignoreStart, ignoreEnd);
    XML_SetCharacterDataHandler(parser, ignoreText);
    // The same chunking as the reader: pieces that fit an int.
    bool ok = true;
    std::size_t offset = 0;
    do {
      // INT_MAX / 2 is 1,073,741,823, so a text of about 30 MB goes in as one piece, with last
      // true on the first call.
      const std::size_t length = std::min<std::size_t>(text.size() - offset, INT_MAX / 2);
      const bool last = offset + length == text.size();
      ok = XML_Parse(parser, text.data() + offset, static_cast<int>(length), last) == XML_STATUS_OK;
      offset += length;
    } while (ok && offset < text.size());
    XML_ParserFree(parser);
    if (!ok) state.SkipWithError("expat refused the generated GPX");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["points"] = static_cast<double>(velm::bench::kLargeTrackPoints);
}
BENCHMARK(BM_ExpatFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportGPX(benchmark::State& state) {
  const std::string& text = largeGPX();
  const velm::VelmGPXRouteImporter importer;
  for (auto _ : state) {
    auto package = importer.importPackage(text, "Large Walk.gpx");
    if (!package) {
      state.SkipWithError(package.error().message().c_str());
      break;
    }
    // Keeps the compiler from dropping an import whose result is otherwise unused.
    benchmark::DoNotOptimize(package->routePoints.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["points"] = static_cast<double>(velm::bench::kLargeTrackPoints);
}
BENCHMARK(BM_ImportGPX)->Unit(benchmark::kMillisecond)->UseRealTime();

VELM_BENCH_RATIO("import GPX / expat floor", "BM_ImportGPX", "BM_ExpatFloor", 2);

}  // namespace
