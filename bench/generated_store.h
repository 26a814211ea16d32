#pragma once
// Walk stores for the benchmarks: a listing store of many short walks and a
// store with one long walk. Written as an exporter writes them, points in time
// order as a recorder appends them.

#include <filesystem>

#include "velm/store_testing/store_writer.h"

namespace velm::bench {

inline constexpr std::size_t kListedRecordings = 10000;
inline constexpr std::size_t kPointsPerListedRecording = 200;  // 2,000,000 points in all
inline constexpr std::size_t kLargeRecordingPoints = 200000;

inline void writeListingStore(const std::filesystem::path& path) {
  store_testing::StoreWriter writer(path);
  writer.begin();
  for (std::size_t i = 0; i < kListedRecordings; ++i) {
    const double start = 1700000000.0 + 86400.0 * static_cast<double>(i % 3650) + static_cast<double>(i);
    WalkRecording recording = store_testing::recordingAt(start, "Walk " + std::to_string(i));
    recording.duration = static_cast<double>(kPointsPerListedRecording);
    recording.distanceMeters = 250.5 + static_cast<double>(i);
    recording.recordingSource = i % 2 ? "appleWatch" : "iPhone";
    writer.add(recording, store_testing::pointLine(kPointsPerListedRecording, start));
  }
  writer.commit();
}

// The id of the one recording.
inline Uuid writeLargeRecordingStore(const std::filesystem::path& path) {
  store_testing::StoreWriter writer(path);
  WalkRecording recording = store_testing::recordingAt(1714554000, "Long Walk");
  recording.duration = static_cast<double>(kLargeRecordingPoints);
  recording.distanceMeters = 280000;
  writer.add(recording, store_testing::pointLine(kLargeRecordingPoints, 1714554000));
  return recording.id;
}

}  // namespace velm::bench
