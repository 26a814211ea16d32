#pragma once
// The decoded map segments of one prepared package: a small, locked,
// least-recently-used store that decodes a segment only when asked for it and
// backs off for two seconds after a failed decode.
//
// Thread safety: one store is shared by every copy of its prepared package and
// used from many render threads at once. Its own lock guards the decoded
// segments, their use order, the failure times and decodeCount, and is held
// for the whole of decodedBackground (file reading and PNG decoding included),
// so one segment is never decoded twice at the same time. It is never held
// together with the package cache's lock. Creation takes no lock: the store is
// not shared yet.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velm/input/bitmap.h"
#include "velm/input/map_background.h"
#include "velm/package/records.h"
#include "velm/package/thread_annotations.h"

namespace velm {

// Monotonic time for the decode back-off; tests stand the clock still.
using SegmentStoreClock = std::function<std::chrono::steady_clock::time_point()>;

class VelmRouteMapSegmentStore {
 public:
  // How long a segment that failed to decode is not tried again.
  static constexpr std::chrono::seconds kRetryDelay{2};
  // Most decoded image bytes held at once; beyond them the least recently
  // used segments are dropped before the capacity is reached (the last one
  // decoded always stays).
  static constexpr std::uint64_t kMaximumHeldBytes = std::uint64_t{512} << 20;

  // Decodes every segment once (Light and Dark, possibly on several threads,
  // an image file named by several segments once) to find the usable ones,
  // keeps none of the images, and starts empty. The decodes hold at most
  // 512 MiB at once, whatever the number of cores.
  // `capacity` below 1 counts as 1. The clock defaults to steady_clock::now.
  VelmRouteMapSegmentStore(std::filesystem::path packageURL, std::vector<MapBackground> metadata,
                           int capacity, SegmentStoreClock clock = {});

  VelmRouteMapSegmentStore(const VelmRouteMapSegmentStore&) = delete;
  VelmRouteMapSegmentStore& operator=(const VelmRouteMapSegmentStore&) = delete;

  const std::filesystem::path& packageURL() const { return packageURL_; }
  // The manifest's segments, in manifest order.
  const std::vector<MapBackground>& metadata() const { return metadata_; }
  int capacity() const { return capacity_; }
  // The segments that decoded when the store was created, in manifest order;
  // never changes afterwards.
  const std::vector<MapBackground>& usableMetadata() const { return usableMetadata_; }

  // The decoded segment for `segment` (keyed by its Light file name), decoding
  // it when not held; nothing when it does not decode, and at once without
  // touching the disk within kRetryDelay of its last failure. Evicts the least
  // recently used segment beyond capacity or beyond kMaximumHeldBytes.
  std::optional<DecodedMapBackground> decodedBackground(const MapBackground& segment);

  // The bitmap stored under file name `name` (Light or Dark) by the first
  // segment that names it, decoding that segment when needed; null otherwise.
  SharedBitmap bitmapForFilename(std::string_view name);

  // Diagnostics: successful on-demand decodes, and the held segments' file
  // names, least recently used first.
  std::int64_t decodeCount() const;
  std::vector<std::string> recentFilenames() const;

 private:
  void markRecentlyUsed(const std::string& key) VELM_REQUIRES(lock_);

  const std::filesystem::path packageURL_;
  const std::vector<MapBackground> metadata_;
  const int capacity_;
  const SegmentStoreClock clock_;
  std::vector<MapBackground> usableMetadata_;  // written only by the constructor

  mutable Mutex lock_;
  std::vector<std::string> recentFilenames_ VELM_GUARDED_BY(lock_);
  std::map<std::string, DecodedMapBackground, std::less<>> decoded_ VELM_GUARDED_BY(lock_);
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> failedAt_
      VELM_GUARDED_BY(lock_);
  std::int64_t decodeCount_ VELM_GUARDED_BY(lock_) = 0;
};

}  // namespace velm
