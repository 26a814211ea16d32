#pragma once
// Media types of files as the shared-mime-info database registers them: the
// type a file name has, which types are kinds of which, and the human-readable
// description of a type ("MPEG-4 video").
//
// The database is read from the "mime" folders of the XDG data directories
// ($XDG_DATA_HOME, then $XDG_DATA_DIRS; /usr/share/mime on most systems). The
// process-wide instance reads its name patterns, aliases and parent types once,
// on first use; descriptions are read from the type's own file when asked for.
// Lookups are safe from any thread.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm::video {

class MimeDatabase {
 public:
  // The database of this system, loaded on first use.
  static const MimeDatabase& system();

  // A database made of the given "mime" folders, earlier ones first (as
  // $XDG_DATA_HOME/mime comes before the system folders). Missing folders
  // and files are skipped.
  explicit MimeDatabase(std::vector<std::filesystem::path> folders);

  // The type a file of that name has by its name alone (the last path
  // component is used): the pattern of highest weight that matches, the
  // longest one among equals. Nothing when no pattern matches.
  std::optional<std::string> typeForFileName(std::string_view fileName) const;

  // Whether `type` is `supertype`, an alias of it, or a kind of it through
  // its chain of parent types.
  bool conforms(std::string_view type, std::string_view supertype) const;

  // The English description of the type ("MPEG-4 video"); nothing for a type
  // the database does not describe or a text that is not a type name.
  std::optional<std::string> description(std::string_view type) const;

 private:
  struct Glob {
    int weight = 50;
    std::string type;
    std::string pattern;
    bool caseSensitive = false;
  };

  std::string canonical(std::string_view type) const;

  std::vector<std::filesystem::path> folders_;
  std::vector<Glob> globs_;
  std::map<std::string, std::string, std::less<>> aliases_;
  std::multimap<std::string, std::string, std::less<>> parents_;
};

// The folders the system database reads, from XDG_DATA_HOME and
// XDG_DATA_DIRS as given (absent values take their defaults).
std::vector<std::filesystem::path> mimeFolders(std::optional<std::string> dataHome,
                                               std::optional<std::string> dataDirs,
                                               std::optional<std::string> home);

}  // namespace velm::video
