/*
 * Builds in-memory tables of name patterns, aliases and parent types from a list of folders and
 * answers lookups from them, while a description is parsed from the type's XML file on each
 * request. Folder order matters throughout: the first folder wins for a repeated alias, for
 * patterns that tie, and for a description. The constructor alone fills the tables and the lookups
 * are const, so they need no lock. Malformed table lines are skipped and do not fail the load.
 */
#include "velm/video/mime_types.h"

#include <expat.h>
#include <fnmatch.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace velm::video {
namespace {

// Type files are small; anything larger is not one.
constexpr std::size_t kMaxTypeFileSize = 1 << 20;

// A file that cannot be opened yields no lines, which is how the constructor passes over missing
// tables.
std::vector<std::string> lines(const std::filesystem::path& file) {
  std::vector<std::string> result;
  std::ifstream stream(file);
  for (std::string line; std::getline(stream, line);) {
    // The carriage return goes before the empty test, so a blank line with a CRLF ending is
    // skipped too.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    result.push_back(std::move(line));
  }
  return result;
}

// Empty parts are kept, so "a::b" gives "a", "" and "b", and an empty text gives one empty part.
// The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Plain ASCII ranges keep the result independent of the locale.
bool isTokenCharacter(char c, bool allowUpper) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == '_' ||
         (allowUpper && c >= 'A' && c <= 'Z');
}

// "video/mp4": a media and a subtype name, nothing that could lead out of
// the database folder.
bool isTypeName(std::string_view type) {
  const std::size_t slash = type.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == type.size()) return false;
  const std::string_view media = type.substr(0, slash);
  const std::string_view subtype = type.substr(slash + 1);
  // A leading dot is refused in both halves, which rules out "..". A second slash fails the
  // character test below, since only the first one separates the halves.
  if (media.front() == '.' || subtype.front() == '.') return false;
  return std::all_of(media.begin(), media.end(), [](char c) { return isTokenCharacter(c, false); }) &&
         std::all_of(subtype.begin(), subtype.end(), [](char c) { return isTokenCharacter(c, true); });
}

// The text of the <comment> element without a language of a type file.
class CommentReader {
 public:
  std::optional<std::string> read(std::string_view document) {
    // With namespace handling on, Expat reports a name as the namespace, a space and the local
    // name; localName relies on that separator.
    XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
    if (!parser) return std::nullopt;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &CommentReader::start, &CommentReader::end);
    XML_SetCharacterDataHandler(parser, &CommentReader::text);
    // The whole document is passed as one final chunk. The cast to int holds because description()
    // limits the size to 1 MiB.
    const bool parsed = XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    // A document that turns out malformed after its comment still gives nothing.
    if (!parsed || !found_) return std::nullopt;
    return comment_;
  }

 private:
  static std::string_view localName(const XML_Char* name) {
    std::string_view text(name);
    const std::size_t space = text.rfind(' ');
    return space == std::string_view::npos ? text : text.substr(space + 1);
  }

  static void start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& self = *static_cast<CommentReader*>(data);
    // Counted before the test, so the root element is at depth 1 and its children are at depth 2.
    // end() must count down for each element to keep this true.
    ++self.depth_;
    // <mime-type><comment>: depth 2.
    if (self.found_ || self.depth_ != 2 || localName(name) != "comment") return;
    // Expat passes attributes as alternating names and values ended by a null pointer, hence the
    // step of two.
    for (const XML_Char** attribute = attributes; *attribute; attribute += 2) {
      if (localName(*attribute) == "lang") return;
    }
    self.inComment_ = true;
  }

  static void end(void* data, const XML_Char*) {
    auto& self = *static_cast<CommentReader*>(data);
    if (self.inComment_) {
      self.inComment_ = false;
      // Set at the closing tag, so an empty comment counts as found and gives an empty string.
      // Later comments are then ignored by start().
      self.found_ = true;
    }
    --self.depth_;
  }

  static void text(void* data, const XML_Char* characters, int length) {
    auto& self = *static_cast<CommentReader*>(data);
    // Expat may deliver one text in several pieces, without a terminating null, so each piece is
    // appended by its length.
    if (self.inComment_) self.comment_.append(characters, static_cast<std::size_t>(length));
  }

  int depth_ = 0;
  bool inComment_ = false;
  bool found_ = false;
  std::string comment_;
};

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so mimeFolders falls back to its default.
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::vector<std::filesystem::path> mimeFolders(std::optional<std::string> dataHome,
                                               std::optional<std::string> dataDirs,
                                               std::optional<std::string> home) {
  std::vector<std::filesystem::path> folders;
  // Relative entries are invalid in the XDG variables and are ignored.
  if (dataHome && !dataHome->empty() && dataHome->front() == '/') {
    folders.emplace_back(std::filesystem::path(*dataHome) / "mime");
  } else if (home && !home->empty() && home->front() == '/') {
    // Also used when the data home is set but relative. Without an absolute home either, no user
    // folder is added.
    folders.emplace_back(std::filesystem::path(*home) / ".local/share/mime");
  }
  // Kept in a named string because split returns views into it that the loop still reads.
  const std::string dirs = dataDirs && !dataDirs->empty() ? *dataDirs : "/usr/local/share:/usr/share";
  for (std::string_view dir : split(dirs, ':')) {
    if (!dir.empty() && dir.front() == '/') folders.emplace_back(std::filesystem::path(dir) / "mime");
  }
  return folders;
}

const MimeDatabase& MimeDatabase::system() {
  // Initialised once, even when several threads arrive together; later changes to the environment
  // have no effect on it.
  static const MimeDatabase database(
      mimeFolders(environmentValue("XDG_DATA_HOME"), environmentValue("XDG_DATA_DIRS"), environmentValue("HOME")));
  return database;
}

MimeDatabase::MimeDatabase(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {
  for (const auto& folder : folders_) {
    for (const std::string& line : lines(folder / "globs2")) {
      const auto fields = split(line, ':');
      // The fields are weight, type and pattern, then optional flags, as in "50:video/mp4:*.mp4".
      if (fields.size() < 3 || !isTypeName(fields[1]) || fields[2].empty()) continue;
      Glob glob;
      const auto [end, error] = std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), glob.weight);
      // The number must fill its field: "50x" and an empty weight both drop the line.
      if (error != std::errc() || end != fields[0].data() + fields[0].size()) continue;
      glob.type = std::string(fields[1]);
      glob.pattern = std::string(fields[2]);
      if (fields.size() > 3) {
        // The flags are a comma-separated list, and "cs" counts at any position in it.
        for (std::string_view flag : split(fields[3], ',')) glob.caseSensitive |= flag == "cs";
      }
      globs_.push_back(std::move(glob));
    }
    for (const std::string& line : lines(folder / "aliases")) {
      const auto fields = split(line, ' ');
      // emplace keeps an existing key, so an alias from an earlier folder is not replaced by a
      // later one.
      if (fields.size() == 2) aliases_.emplace(std::string(fields[0]), std::string(fields[1]));
    }
    for (const std::string& line : lines(folder / "subclasses")) {
      const auto fields = split(line, ' ');
      // A type may have several parents, and those from different folders add up.
      if (fields.size() == 2) parents_.emplace(std::string(fields[0]), std::string(fields[1]));
    }
  }
}

std::optional<std::string> MimeDatabase::typeForFileName(std::string_view fileName) const {
  const std::size_t slash = fileName.rfind('/');
  const std::string name(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1));
  // A path ending in a slash has no last component and so no type.
  if (name.empty()) return std::nullopt;
  const Glob* best = nullptr;
  for (const Glob& glob : globs_) {
    // Patterns ignore case unless flagged, so "CLIP.MP4" matches "*.mp4".
    const int flags = glob.caseSensitive ? 0 : FNM_CASEFOLD;
    if (::fnmatch(glob.pattern.c_str(), name.c_str(), flags) != 0) continue;
    // For "a.tar.gz" with "*.gz" and "*.tar.gz" both at weight 50, the lengths 4 and 8 decide for
    // the second. On a full tie the earlier pattern stays, because only a strictly better one
    // replaces it.
    if (!best || glob.weight > best->weight ||
        (glob.weight == best->weight && glob.pattern.size() > best->pattern.size())) {
      best = &glob;
    }
  }
  if (!best) return std::nullopt;
  return best->type;
}

std::string MimeDatabase::canonical(std::string_view type) const {
  // Follows a single alias step; a name that is not an alias comes back unchanged, known or not.
  const auto alias = aliases_.find(type);
  return alias == aliases_.end() ? std::string(type) : alias->second;
}

bool MimeDatabase::conforms(std::string_view type, std::string_view supertype) const {
  const std::string target = canonical(supertype);
  std::set<std::string> seen;
  // Walks up the parents with an explicit stack. Both ends and each parent are made canonical, so
  // an alias in any of these places still compares equal.
  std::vector<std::string> pending{canonical(type)};
  while (!pending.empty()) {
    std::string current = std::move(pending.back());
    pending.pop_back();
    // Tested before any parent lookup, so a type conforms to itself even when the tables do not
    // list it.
    if (current == target) return true;
    // Skipping types already visited ends the walk when parents form a cycle or share an ancestor.
    if (!seen.insert(current).second) continue;
    const auto [first, last] = parents_.equal_range(current);
    for (auto it = first; it != last; ++it) pending.push_back(canonical(it->second));
  }
  return false;
}

std::optional<std::string> MimeDatabase::description(std::string_view type) const {
  // Checked before the name becomes part of a file path.
  if (!isTypeName(type)) return std::nullopt;
  const std::string name = canonical(type);
  for (const auto& folder : folders_) {
    std::ifstream stream(folder / (name + ".xml"), std::ios::binary);
    if (!stream) continue;
    // One byte more than the limit is requested, so a full buffer reveals a file that is too large
    // without reading the rest.
    std::string document(kMaxTypeFileSize + 1, '\0');
    stream.read(document.data(), static_cast<std::streamsize>(document.size()));
    // A file shorter than the buffer leaves the stream in a failed state, so the byte count is
    // used and not the state.
    const auto size = static_cast<std::size_t>(stream.gcount());
    if (size > kMaxTypeFileSize) continue;
    document.resize(size);
    // A type file without a usable comment does not end the search; the next folder may still
    // describe the type.
    if (auto comment = CommentReader().read(document)) return comment;
  }
  return std::nullopt;
}

}  // namespace velm::video
