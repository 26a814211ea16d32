#include "velm/input/segment_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <tuple>

#include "velm/package/access.h"
#include "velm/package/files.h"
#include "velm/package/paths.h"

namespace velm {

namespace {

// Decoded bytes (and file bytes read for them) that the decodes of a store's
// creation may hold at once, whatever the number of threads.
constexpr std::uint64_t kCreationBytesInFlight = std::uint64_t{512} << 20;

// Counts bytes held by decodes running at once. A decode waits until its
// bytes fit beside those of the others; one alone always runs.
class ByteBudget {
 public:
  explicit ByteBudget(std::uint64_t total) : total_(total) {}

  void acquire(std::uint64_t bytes) {
    std::unique_lock<std::mutex> held(lock_);
    // Why the lock: `used_` is shared by the creation's decode threads.
    released_.wait(held, [&] { return used_ == 0 || used_ + bytes <= total_; });
    used_ += bytes;
  }
  void release(std::uint64_t bytes) {
    {
      std::lock_guard<std::mutex> held(lock_);
      used_ -= bytes;
    }
    released_.notify_all();
  }

 private:
  const std::uint64_t total_;
  std::mutex lock_;
  std::condition_variable released_;
  std::uint64_t used_ = 0;
};

// Whether the file `name` of the package decodes under `metadata`, holding
// its bytes and its image within `budget` while it is read and decoded.
bool imageDecodes(const std::filesystem::path& package, const std::string& name,
                  const MapBackground& metadata, ByteBudget& budget) {
  std::optional<std::filesystem::path> location = resolvePackageFile(package, name);
  if (!location) return false;
  struct stat info {};
  if (::stat(location->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const std::uint64_t cost =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), kMaximumMapImageFileSize) +
      decodedMapImageBytes(metadata);
  budget.acquire(cost);
  struct Release {
    ByteBudget& budget;
    std::uint64_t cost;
    ~Release() { budget.release(cost); }
  } release{budget, cost};
  try {
    Expected<Bytes> bytes = readFileBytes(*location, kMaximumMapImageFileSize);
    return bytes && decodeMapBitmap(*bytes, metadata) != nullptr;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Which segments decode. Each image file is decoded once for each pixel size
// that segments give it (a file named by many segments costs one decode), and
// no image is kept. Images are independent, so they are decoded on a few
// threads within one budget of bytes; the result is the same as decoding
// every segment one after another.
std::vector<MapBackground> findUsable(const std::filesystem::path& package,
                                      const std::vector<MapBackground>& metadata) {
  using ImageKey = std::tuple<std::string, std::int64_t, std::int64_t>;
  std::map<ImageKey, std::size_t> index;  // image -> its place in `images`
  std::vector<std::pair<const std::string*, const MapBackground*>> images;
  auto imageOf = [&](const std::string& name, const MapBackground& segment) {
    const ImageKey key{name, segment.pixelWidth, segment.pixelHeight};
    auto [found, added] = index.try_emplace(key, images.size());
    if (added) images.emplace_back(&name, &segment);
    return found->second;
  };
  // For each segment: its Light image and its Dark image (or none).
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::pair<std::size_t, std::size_t>> segmentImages(metadata.size(), {kNone, kNone});
  for (std::size_t i = 0; i < metadata.size(); ++i) {
    const MapBackground& segment = metadata[i];
    if (!mapMetadataUsable(segment)) continue;
    segmentImages[i].first = imageOf(segment.filename, segment);
    if (segment.darkFilename) segmentImages[i].second = imageOf(*segment.darkFilename, segment);
  }

  const std::size_t count = images.size();
  std::vector<char> decodes(count, 0);
  ByteBudget budget(kCreationBytesInFlight);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      decodes[i] = imageDecodes(package, *images[i].first, *images[i].second, budget) ? 1 : 0;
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
  for (std::size_t i = 0; i < metadata.size(); ++i) {
    const auto [light, dark] = segmentImages[i];
    const bool usable = (light != kNone && decodes[light]) || (dark != kNone && decodes[dark]);
    if (usable) result.push_back(metadata[i]);
  }
  return result;
}

// Bytes of the images a decoded segment holds.
std::uint64_t heldBytes(const DecodedMapBackground& decoded) {
  std::uint64_t bytes = decoded.bitmap ? decoded.bitmap->rgbaPixels.size() : 0;
  if (decoded.darkBitmap && decoded.darkBitmap != decoded.bitmap) {
    bytes += decoded.darkBitmap->rgbaPixels.size();
  }
  return bytes;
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
  // Beyond capacity, or beyond the bytes a package may hold, the least
  // recently used segments go; the one just decoded always stays.
  auto total = [this]() VELM_REQUIRES(lock_) {
    std::uint64_t bytes = 0;
    for (const auto& entry : decoded_) bytes += heldBytes(entry.second);
    return bytes;
  };
  while (recentFilenames_.size() > static_cast<std::size_t>(capacity_) ||
         (recentFilenames_.size() > 1 && total() > kMaximumHeldBytes)) {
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
