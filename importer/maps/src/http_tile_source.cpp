// Tiles from a tile server: a disk cache first, then parallel downloads over
// a small bounded number of connections.

#include <curl/curl.h>
#include <xxhash.h>


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>

#include "velm/maps/map_snapshot_service.h"
#include "velm/maps/tile_source.h"
#include "velm/package/files.h"
#include "velm/package/thread_annotations.h"

#ifndef VELM_VERSION
#define VELM_VERSION "0"
#endif

namespace velm::maps {

namespace fs = std::filesystem;

std::string tileUserAgent() { return std::string("Velm Walk/") + VELM_VERSION; }

std::string tileKeyText(TileKey key) {
  return std::to_string(key.z) + "/" + std::to_string(key.x) + "/" + std::to_string(key.y);
}

namespace {

// Applied twice: curl refuses a reply whose announced size exceeds it, and collect stops one that
// grows past it without having announced its size.
constexpr curl_off_t kMaximumTileBytes = 16 * 1024 * 1024;

Error tileError(MapTilesErrorCode code, std::string message) { return mapTilesError(code, std::move(message)); }

// The URL without its query or fragment, which may hold a personal key.
std::string withoutQuery(std::string_view url) {
  // When neither character occurs, `cut` is npos and substr keeps the whole text.
  std::size_t cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

// The search resumes behind the inserted text, so a replacement is not scanned again and the loop
// ends even if `to` contains `from`. `from` must not be empty.
void replaceAll(std::string& text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// libcurl's global setup has to come before its other calls. The once_flag is shared by all
// sources, so two sources starting their first downloads on different threads still run it once.
void initialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state of one download. Curl holds raw pointers to this object (write target, error buffer,
// private pointer), so it must stay at one address until its easy handle is cleaned up.
struct Transfer {
  std::size_t index = 0;
  CURL* easy = nullptr;
  std::string url;
  Bytes body;
  // Set when collect itself aborts; curl then reports just a write error, and this flag lets
  // download name the real cause.
  bool tooLarge = false;
  char errorText[CURL_ERROR_SIZE] = {};
};

// Curl's write callback. Returning a number other than `bytes` makes curl abort the transfer,
// which is how an oversized tile is stopped.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  if (transfer->body.size() + bytes > static_cast<std::size_t>(kMaximumTileBytes)) {
    transfer->tooLarge = true;
    return 0;
  }
  transfer->body.insert(transfer->body.end(), data, data + bytes);
  return bytes;
}

// Answers from the disk cache what it can and downloads the rest. The options and the cache folder
// stay unchanged after construction, so cache reads take no lock; the curl multi handle is used
// under downloadLock_.
class HttpTileSource final : public TileSource {
 public:
  ~HttpTileSource() override {
    // Null when no download was ever needed. The easy handles are gone by now, because download
    // cleans them up on each way out, and curl wants them removed before the multi handle.
    if (multi_) curl_multi_cleanup(multi_);
  }

  explicit HttpTileSource(HttpTileSourceOptions options) : options_(std::move(options)) {
    if (options_.cacheDirectory) {
      // The whole template is hashed, query included, so two templates don't share a folder and
      // tiles with equal z/x/y from different servers are kept apart. Changing the hash or its
      // 16-digit form would leave existing cached tiles unfound.
      XXH64_hash_t hash = XXH64(options_.urlTemplate.data(), options_.urlTemplate.size(), 0);
      char name[32];
      std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
      cacheFolder_ = *options_.cacheDirectory / name;
    }
  }

  std::string description() const override {
    return "the tile server " + withoutQuery(options_.urlTemplate);
  }
  std::string attribution() const override { return options_.attribution; }
  int minimumZoom() const override { return options_.minimumZoom; }
  int maximumZoom() const override { return options_.maximumZoom; }

  // `missing` holds positions in `keys`, not keys, so each download lands in the slot of its
  // request and the order of the results matches the order asked for.
  Expected<std::vector<Bytes>> fetchTiles(std::span<const TileKey> keys, std::stop_token stop) override {
    std::vector<Bytes> results(keys.size());
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!readCached(keys[i], true, results[i])) missing.push_back(i);
    }
    // A request the cache answers completely takes no lock and touches no network.
    if (missing.empty()) return results;
    if (stop.stop_requested()) return Unexpected(cancellationError());
    VELM_TRY_VOID(download(keys, missing, results, stop));
    return results;
  }

 private:
  std::string urlFor(TileKey key) const {
    std::string url = options_.urlTemplate;
    replaceAll(url, "{z}", std::to_string(key.z));
    replaceAll(url, "{x}", std::to_string(key.x));
    replaceAll(url, "{y}", std::to_string(key.y));
    return url;
  }

  // Tile 12/2200/1343 is stored as 12/2200/1343.tile below the source's folder. The extension
  // names no image format, as the bytes are kept as the server sent them.
  fs::path cachePath(TileKey key) const {
    return cacheFolder_ / std::to_string(key.z) / std::to_string(key.x) / (std::to_string(key.y) + ".tile");
  }

  // Reads a cached tile; with `freshOnly`, only one younger than the cache
  // lifetime.
  bool readCached(TileKey key, bool freshOnly, Bytes& bytes) const {
    if (cacheFolder_.empty()) return false;
    fs::path path = cachePath(key);
    std::error_code error;
    // The error_code overload makes a missing file an ordinary cache miss instead of an exception.
    auto modified = fs::last_write_time(path, error);
    if (error) return false;
    if (freshOnly) {
      // The age is negative for a file dated in the future. Up to a day of that is tolerated;
      // beyond it the date is not believed. With a lifetime of 7 days, ages of 3 days and -2 hours
      // are used, while 8 days and -2 days lead to a download.
      auto age = fs::file_time_type::clock::now() - modified;
      if (age > options_.cacheLifetime || age < -std::chrono::hours(24)) return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return false;
    // An empty file counts as a miss. `bytes` is assigned only on success, so after a miss the
    // caller's slot is unchanged.
    if (data.empty()) return false;
    bytes = std::move(data);
    return true;
  }

  // The disk cache is an optimisation: a tile that cannot be stored is simply
  // downloaded again next time.
  void storeCached(TileKey key, const Bytes& bytes) const {
    if (cacheFolder_.empty()) return;
    fs::path path = cachePath(key);
    std::error_code error;
    // Folders that already exist are no error. Writing the file also renews its modification time,
    // which restarts the lifetime that readCached measures.
    fs::create_directories(path.parent_path(), error);
    if (error) return;
    (void)writeFileAtomically(path, bytes);
  }

  // Returns null when curl provides no handle. The handle keeps pointers into `transfer`, so the
  // caller must keep that object alive and in place for as long as the handle exists.
  CURL* makeEasy(Transfer& transfer) const {
    CURL* easy = curl_easy_init();
    if (!easy) return nullptr;
    curl_easy_setopt(easy, CURLOPT_URL, transfer.url.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent_.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed, so the protocol limit has to be set for them as well; otherwise a
    // server could redirect to a scheme the template check does not accept.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.transferTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, kMaximumTileBytes);
    // Keeps curl from using signals for its timeouts, which a multithreaded program requires.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorText);
    // Lets download get from a finished easy handle back to its Transfer.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
    return easy;
  }

  // Reads like "Map tile 12/2200/1343 could not be downloaded from <URL>: the server answered with
  // HTTP status 404." `cause` therefore comes without a final full stop.
  std::string failureText(TileKey key, const Transfer& transfer, std::string_view cause) const {
    return "Map tile " + tileKeyText(key) + " could not be downloaded from " +
           withoutQuery(transfer.url) + ": " + std::string(cause) + ".";
  }

  // Downloads the tiles at `missing`; a failed download uses a stale cached
  // copy when there is one.
  Expected<void> download(std::span<const TileKey> keys, const std::vector<std::size_t>& missing,
                          std::vector<Bytes>& results, std::stop_token stop) {
    // One downloader per source, kept between calls so that its connections
    // are reused by the next snapshot.
    MutexLock guard(downloadLock_);
    if (!multi_) {
      initialiseCurl();
      multi_ = curl_multi_init();
      if (!multi_) return Unexpected(tileError(MapTilesErrorCode::sourceUnavailable, "The map tile downloader could not be started."));
      // At least 1, because curl takes a limit of 0 as no limit.
      long connections = std::max(1, options_.maximumConnections);
      curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, connections);
      curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, connections);
      // Bounds the idle connections kept for reuse, where the two settings above bound the open
      // ones.
      curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, connections);
    }
    CURLM* multi = multi_;

    std::vector<std::unique_ptr<Transfer>> transfers;
    // Destroying a Transfer does not free its handle, so this must run before each return once a
    // transfer exists. Handles already released are null and are skipped.
    auto cleanup = [&] {
      for (auto& transfer : transfers) {
        if (transfer->easy) {
          curl_multi_remove_handle(multi, transfer->easy);
          curl_easy_cleanup(transfer->easy);
          transfer->easy = nullptr;
        }
      }
    };

    // Transfers start as connections become free, so each one's timeout
    // counts from its own start rather than from the time it was queued.
    const std::size_t window = static_cast<std::size_t>(std::max(1, options_.maximumConnections));
    std::size_t next = 0;
    std::size_t active = 0;
    // Starts the next missing tile. The transfer enters the list before the checks, so that
    // cleanup finds its handle even when adding it to curl fails.
    auto startNext = [&]() -> bool {
      auto transfer = std::make_unique<Transfer>();
      transfer->index = missing[next++];
      transfer->url = urlFor(keys[transfer->index]);
      transfer->easy = makeEasy(*transfer);
      Transfer& started = *transfer;
      transfers.push_back(std::move(transfer));
      if (!started.easy || curl_multi_add_handle(multi, started.easy) != CURLM_OK) return false;
      ++active;
      return true;
    };

    std::optional<Error> failed;
    // With a window of 2 and 5 missing tiles, the first two start together and the third starts
    // once either has finished. The first tile without a result ends the loop.
    while (!failed && (active > 0 || next < missing.size())) {
      while (active < window && next < missing.size()) {
        if (!startNext()) {
          cleanup();
          return Unexpected(tileError(MapTilesErrorCode::sourceUnavailable, "The map tile downloader could not be started."));
        }
      }
      // Checked once a round; the poll below waits at most 100 ms, so a stop is noticed soon even
      // when the server is silent.
      if (stop.stop_requested()) {
        cleanup();
        return Unexpected(cancellationError());
      }
      int running = 0;
      CURLMcode code = curl_multi_perform(multi, &running);
      if (code != CURLM_OK) {
        failed = tileError(MapTilesErrorCode::sourceUnavailable, "The map tile downloader failed: " + std::string(curl_multi_strerror(code)) + ".");
        break;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        // Copied out now because curl invalidates `message` once the handle is removed below.
        CURLcode result = message->data.result;
        TileKey key = keys[transfer->index];
        long status = 0;
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        std::string cause;
        // `cause` stays empty only for a complete, non-empty answer with status 200. Curl counts
        // an HTTP error page as a successful transfer, hence the separate status test.
        if (result != CURLE_OK) {
          if (transfer->tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
            cause = "the tile is larger than 16 MB";
          } else {
            cause = transfer->errorText[0] ? transfer->errorText : curl_easy_strerror(result);
          }
        } else if (status != 200) {
          cause = "the server answered with HTTP status " + std::to_string(status);
        } else if (transfer->body.empty()) {
          cause = "the server sent no data";
        }
        if (cause.empty()) {
          // Stored before the move, which empties the body.
          storeCached(key, transfer->body);
          results[transfer->index] = std::move(transfer->body);
        } else if (!readCached(key, false, results[transfer->index])) {
          failed = tileError(MapTilesErrorCode::tileUnavailable, failureText(key, *transfer, cause));
        }
        // Released at once so that the slot is free for the next tile; the null pointer keeps
        // cleanup from freeing the handle a second time.
        curl_multi_remove_handle(multi, transfer->easy);
        curl_easy_cleanup(transfer->easy);
        transfer->easy = nullptr;
        transfer->body = Bytes();
        --active;
        if (failed) break;
      }
      // Waits only when nothing more can be started. If a slot is free and tiles are left, the
      // loop goes straight back to fill it.
      if (!failed && active > 0 && !(active < window && next < missing.size())) {
        int ready = 0;
        curl_multi_poll(multi, nullptr, 0, 100, &ready);
      }
    }
    // After a failure this aborts the transfers still running. Tiles already stored stay in the
    // disk cache, so a later attempt can skip them.
    cleanup();
    if (failed) return Unexpected(std::move(*failed));
    return {};
  }

  HttpTileSourceOptions options_;
  fs::path cacheFolder_;
  Mutex downloadLock_;  // one download at a time
  CURLM* multi_ VELM_GUARDED_BY(downloadLock_) = nullptr;
  std::string userAgent_ = tileUserAgent();
};

bool startsWith(std::string_view text, std::string_view prefix) {
  // substr stops at the end of the text, so a text shorter than the prefix simply compares
  // unequal.
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

Expected<std::shared_ptr<TileSource>> makeHttpTileSource(HttpTileSourceOptions options) {
  const std::string& url = options.urlTemplate;
  bool web = startsWith(url, "https://") || startsWith(url, "http://");
  bool placeholders = url.find("{z}") != std::string::npos && url.find("{x}") != std::string::npos &&
                      url.find("{y}") != std::string::npos;
  if (!web || !placeholders) {
    return Unexpected(tileError(MapTilesErrorCode::invalidSource, "The map tile source \"" + withoutQuery(url) +
                                "\" is not an http or https URL template with {z}, {x} and {y}."));
  }
  // Level 30 has 2^30 = 1,073,741,824 tiles along each axis, a number that still fits the int
  // coordinates of TileKey.
  if (options.minimumZoom < 0 || options.maximumZoom > 30 || options.minimumZoom > options.maximumZoom) {
    return Unexpected(tileError(MapTilesErrorCode::invalidSource, "The zoom levels of the map tile source \"" + withoutQuery(url) +
                                "\" are not usable."));
  }
  return std::shared_ptr<TileSource>(std::make_shared<HttpTileSource>(std::move(options)));
}

// Only works out the path; storeCached creates the folders when the first tile is stored.
std::optional<fs::path> defaultTileCacheDirectory(std::string_view xdgCacheHome, std::string_view home) {
  if (!xdgCacheHome.empty() && fs::path(xdgCacheHome).is_absolute()) {
    return fs::path(xdgCacheHome) / "velm-walk" / "tiles";
  }
  if (!home.empty()) return fs::path(home) / ".cache" / "velm-walk" / "tiles";
  return std::nullopt;
}

Expected<std::shared_ptr<TileSource>> openTileSource(std::string_view text,
                                                     const HttpTileSourceOptions& httpDefaults) {
  if (startsWith(text, "https://") || startsWith(text, "http://")) {
    HttpTileSourceOptions options = httpDefaults;
    options.urlTemplate = std::string(text);
    return makeHttpTileSource(std::move(options));
  }
  if (text.empty()) return Unexpected(tileError(MapTilesErrorCode::invalidSource, "The map tile source is empty."));
  if (text.find("://") != std::string_view::npos) {
    return Unexpected(tileError(MapTilesErrorCode::invalidSource, "The map tile source \"" + withoutQuery(text) +
                                "\" is neither an http or https URL template nor an .mbtiles file."));
  }
  return openMbtilesTileSource(fs::path(text));
}

}  // namespace velm::maps
