#pragma once
// Walk stores made up for the importer's tests, pictures and benchmarks: a
// store file with recordings of generated walks.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "velm/package/expected.h"

namespace velm::desktop::samples {

struct SampleRecording {
  std::string id;  // canonical UUID text
  std::string title;
  double createdAt = 1714554000;  // seconds since 1970
  double duration = 0;
  double distanceMeters = 0;
  std::string mode = "walk";
  std::string recordingSource = "iPhone";
  int points = 0;  // a loop of this many points, one second apart
  double latitude = 52.5;
  double longitude = 13.4;
};

// Creates the store at `path` (a new file) holding `recordings`.
Expected<void> writeSampleStore(const std::filesystem::path& path, const std::vector<SampleRecording>& recordings);

// Adds recordings to an existing store, as another program would.
Expected<void> addSampleRecordings(const std::filesystem::path& path, const std::vector<SampleRecording>& recordings);

// `count` recordings, one a day back from 2024-05-01, of `points` points each.
std::vector<SampleRecording> manyRecordings(int count, int points);

}  // namespace velm::desktop::samples
