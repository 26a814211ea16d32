#include "velm/desktop/map_tile_loader.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <span>
#include <utility>

namespace velm::desktop {

namespace {

std::uint64_t cacheKey(maps::TileKey key) {
  return (static_cast<std::uint64_t>(key.z) << 56) | (static_cast<std::uint64_t>(key.x & 0x0fffffff) << 28) |
         static_cast<std::uint64_t>(key.y & 0x0fffffff);
}

// A batch is fetched together; the newest requests go first, since they are
// what the map shows now.
constexpr std::size_t kBatchSize = 8;

}  // namespace

MapTileLoader::MapTileLoader(std::shared_ptr<maps::TileSource> source, QObject* parent)
    : QObject(parent), source_(std::move(source)) {
  if (source_) {
    attribution_ = QString::fromStdString(source_->attribution());
    worker_ = std::jthread([this](std::stop_token stop) { work(stop); });
  }
}

MapTileLoader::~MapTileLoader() {
  if (worker_.joinable()) {
    worker_.request_stop();
    wake_.notify_all();
    worker_.join();
  }
}

int MapTileLoader::minimumZoom() const { return source_ ? source_->minimumZoom() : 0; }
int MapTileLoader::maximumZoom() const { return source_ ? source_->maximumZoom() : 19; }

bool MapTileLoader::unavailable() const { return !source_ || (anyFailed_ && !anySucceeded_); }

const QImage* MapTileLoader::cachedTile(maps::TileKey key) const { return cache_.object(cacheKey(key)); }

const QImage* MapTileLoader::tile(maps::TileKey key) {
  if (const QImage* image = cache_.object(cacheKey(key))) return image;
  if (!source_ || failed_.contains(key) || !requested_.insert(key).second) return nullptr;
  {
    std::lock_guard guard(lock_);
    queue_.push_back(key);
  }
  wake_.notify_one();
  return nullptr;
}

void MapTileLoader::work(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::vector<maps::TileKey> keys;
    {
      std::unique_lock guard(lock_);
      if (!wake_.wait(guard, stop, [this] { return !queue_.empty(); })) return;
      while (!queue_.empty() && keys.size() < kBatchSize) {
        keys.push_back(queue_.back());
        queue_.pop_back();
      }
    }
    // A batch fails as a whole; then each tile is asked for alone, so that
    // one missing tile does not lose its neighbours.
    std::vector<QImage> images(keys.size());
    auto decode = [&](std::size_t index, const Bytes& bytes) {
      QImage image = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()));
      // Tiles are drawn often and scaled: one premultiplied format is the
      // raster engine's fast path.
      if (!image.isNull()) images[index] = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    if (auto fetched = source_->fetchTiles(keys, stop)) {
      for (std::size_t i = 0; i < keys.size(); ++i) decode(i, (*fetched)[i]);
    } else if (keys.size() > 1) {
      for (std::size_t i = 0; i < keys.size() && !stop.stop_requested(); ++i) {
        if (auto one = source_->fetchTiles(std::span(&keys[i], 1), stop)) decode(i, one->front());
      }
    }
    if (stop.stop_requested()) return;
    // The loader outlives the worker (its destructor joins it), so `this` is
    // valid when the queued call runs; a loader destroyed first drops it.
    QMetaObject::invokeMethod(
        this, [this, keys = std::move(keys), images = std::move(images)]() mutable {
          deliver(std::move(keys), std::move(images));
        },
        Qt::QueuedConnection);
  }
}

void MapTileLoader::deliver(std::vector<maps::TileKey> keys, std::vector<QImage> images) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    requested_.erase(keys[i]);
    // A failed tile is not asked for again while the loader lives.
    if (images[i].isNull()) {
      anyFailed_ = true;
      failed_.insert(keys[i]);
      continue;
    }
    anySucceeded_ = true;
    cache_.insert(cacheKey(keys[i]), new QImage(std::move(images[i])));
  }
  emit tilesChanged();
}

}  // namespace velm::desktop
