/*
 * Keeps finished panels in a short vector whose order is their age of use, with two separate
 * process-wide instances. A hit moves its entry to the back, so eviction can simply take from the
 * front. The lock covers only the list: callers leave with a shared pointer, so a panel evicted
 * meanwhile stays alive for them.
 */
#include "panel_cache_p.h"

#include <algorithm>
#include <utility>

namespace velm::raster {

PanelCache& PanelCache::shared() {
  static PanelCache cache;
  return cache;
}

PanelCache& PanelCache::routes() {
  static PanelCache cache;
  return cache;
}

std::shared_ptr<const PanelPixels> PanelCache::lookup(const PanelKey& key,
                                                      const SharedBitmap& image) {
  if (!image || image.get() != key.image) return nullptr;
  const MutexLock guard(lock_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!(it->key == key)) continue;
    // The same address is the same image only while the entry's image is
    // alive.
    if (it->image.lock() != image) {
      entries_.erase(it);
      return nullptr;
    }
    // Moves the hit to the back and keeps the others in order: A B C with a hit on A becomes B C
    // A.
    std::rotate(it, it + 1, entries_.end());
    return entries_.back().pixels;
  }
  return nullptr;
}

void PanelCache::insert(const PanelKey& key, const SharedBitmap& image,
                        std::shared_ptr<const PanelPixels> pixels) {
  if (!image || image.get() != key.image || !pixels || pixels->bytes.size() > kMaximumBytes) {
    return;
  }
  const MutexLock guard(lock_);
  std::erase_if(entries_, [&](const Entry& entry) {
    return entry.key == key || entry.image.expired();
  });
  // The count starts with the new panel, which alone fits the limit, so dropping old ones always
  // suffices.
  std::size_t bytes = pixels->bytes.size();
  for (const Entry& entry : entries_) bytes += entry.pixels->bytes.size();
  std::size_t dropped = 0;
  while (dropped < entries_.size() &&
         (entries_.size() - dropped >= kCapacity || bytes > kMaximumBytes)) {
    bytes -= entries_[dropped].pixels->bytes.size();
    ++dropped;
  }
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(dropped));
  entries_.push_back({key, image, std::move(pixels)});
}

std::size_t PanelCache::size() const {
  const MutexLock guard(lock_);
  return entries_.size();
}

}  // namespace velm::raster
