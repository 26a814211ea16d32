#pragma once
// Map tiles for the interactive route map: decoded images of one Light tile
// source, kept in memory and fetched on a worker thread so that the window
// never waits for the network or the disk.
//
// Thread rule: the loader lives on the GUI thread; `tile` and the signals are
// used there only. The worker reads the source and decodes PNG bytes, and hands
// each finished batch back through the GUI thread's event queue.

#include <QCache>
#include <QImage>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

#include "velm/maps/tile_source.h"

namespace velm::desktop {

class MapTileLoader : public QObject {
  Q_OBJECT

 public:
  // `source` may be null: no tiles at all (the map says so).
  explicit MapTileLoader(std::shared_ptr<maps::TileSource> source, QObject* parent = nullptr);
  ~MapTileLoader() override;

  // The decoded tile, or null while it is not in memory; a missing tile is
  // asked for from the worker (once until it arrives or fails).
  const QImage* tile(maps::TileKey key);
  // The tile when it is already in memory; never asks for it.
  const QImage* cachedTile(maps::TileKey key) const;

  // True when there is no source, or every fetch so far failed.
  bool unavailable() const;
  QString attribution() const { return attribution_; }
  int minimumZoom() const;
  int maximumZoom() const;
  // Tiles asked for that have neither arrived nor failed yet.
  std::size_t pendingCount() const { return requested_.size(); }

 signals:
  // New tiles are in memory (or failed): repaint.
  void tilesChanged();

 private:
  void work(std::stop_token stop);
  void deliver(std::vector<maps::TileKey> keys, std::vector<QImage> images);

  std::shared_ptr<maps::TileSource> source_;
  QString attribution_;
  // Up to 256 tiles (about 64 MB) stay decoded.
  QCache<std::uint64_t, QImage> cache_{256};
  std::set<maps::TileKey> requested_;
  std::set<maps::TileKey> failed_;
  bool anySucceeded_ = false;
  bool anyFailed_ = false;

  // The queue between the GUI thread and the worker; the lock guards queue_.
  std::mutex lock_;
  std::condition_variable_any wake_;
  std::deque<maps::TileKey> queue_;
  std::jthread worker_;
};

}  // namespace velm::desktop
