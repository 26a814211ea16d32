#include "velm/input/segment_store.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "velm/package/access.h"

namespace velm {

namespace {

// Which segments decode, each decoded once and its images dropped. Segments
// are independent, so they are decoded on a few threads; the result is the
// same as decoding them one after another.
std::vector<MapBackground> findUsable(const std::filesystem::path& package,
                                      const std::vector<MapBackground>& metadata) {
  const std::size_t count = metadata.size();
  std::vector<char> usable(count, 0);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      usable[i] = decodeMapBackground(metadata[i], package).has_value() ? 1 : 0;
    }
  };
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min<std::size_t>({count, hardware, 8});
  if (threads <= 1) {
    work();
  } else {
    std::vector<std::jthread> pool;
    pool.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
  }
  std::vector<MapBackground> result;
  for (std::size_t i = 0; i < count; ++i) {
    if (usable[i]) result.push_back(metadata[i]);
  }
  return result;
}

}  // namespace

VelmRouteMapSegmentStore::VelmRouteMapSegmentStore(std::filesystem::path packageURL,
                                                   std::vector<MapBackground> metadata,
                                                   int capacity, SegmentStoreClock clock)
    : packageURL_(std::move(packageURL)),
      metadata_(std::move(metadata)),
      capacity_(capacity >= 2 ? capacity : 1),
      clock_(clock ? std::move(clock) : SegmentStoreClock(&std::chrono::steady_clock::now)) {
  const auto access = SecurityScopedAccess::start(packageURL_);
  usableMetadata_ = findUsable(packageURL_, metadata_);
}

void VelmRouteMapSegmentStore::markRecentlyUsed(const std::string& key) {
  std::erase(recentFilenames_, key);
  recentFilenames_.push_back(key);
}

std::optional<DecodedMapBackground> VelmRouteMapSegmentStore::decodedBackground(
    const MapBackground& segment) {
  const std::string& key = segment.filename;
  // Held throughout, reading and decoding included, so a segment is decoded by
  // one thread while the others wait for its result.
  MutexLock held(lock_);
  if (auto found = decoded_.find(key); found != decoded_.end()) {
    markRecentlyUsed(key);
    return found->second;
  }
  if (auto failed = failedAt_.find(key); failed != failedAt_.end()) {
    if (clock_() - failed->second < kRetryDelay) return std::nullopt;
  }
  std::optional<DecodedMapBackground> result;
  {
    const auto access = SecurityScopedAccess::start(packageURL_);
    result = decodeMapBackground(segment, packageURL_);
  }
  if (!result) {
    failedAt_[key] = clock_();
    return std::nullopt;
  }
  failedAt_.erase(key);
  ++decodeCount_;
  decoded_.insert_or_assign(key, *result);
  markRecentlyUsed(key);
  while (recentFilenames_.size() > static_cast<std::size_t>(capacity_)) {
    decoded_.erase(recentFilenames_.front());
    recentFilenames_.erase(recentFilenames_.begin());
  }
  return result;
}

SharedBitmap VelmRouteMapSegmentStore::bitmapForFilename(std::string_view name) {
  for (const MapBackground& segment : metadata_) {
    const bool names = segment.filename == name || (segment.darkFilename && *segment.darkFilename == name);
    if (!names) continue;
    std::optional<DecodedMapBackground> decoded = decodedBackground(segment);
    if (!decoded) return nullptr;
    const std::string& lightName = decoded->lightUsesDarkFallback && segment.darkFilename
                                       ? *segment.darkFilename
                                       : segment.filename;
    if (name == lightName) return decoded->bitmap;
    if (segment.darkFilename && name == *segment.darkFilename) return decoded->darkBitmap;
    return nullptr;
  }
  return nullptr;
}

std::int64_t VelmRouteMapSegmentStore::decodeCount() const {
  MutexLock held(lock_);
  return decodeCount_;
}

std::vector<std::string> VelmRouteMapSegmentStore::recentFilenames() const {
  MutexLock held(lock_);
  return recentFilenames_;
}

}  // namespace velm
