#pragma once
// What launching the wrapper does on Linux to make the hosts find the
// generator: it links the frei0r modules it carries (the source and the
// filter) into ~/.frei0r-1/lib (searched by every frei0r host, MLT included,
// without a setting), its Kdenlive generator description into Kdenlive's
// generators folder and its effect description into Kdenlive's effects folder.
//
// A link is only ever made where nothing is, or put in place of a link of
// ours (one that points into a wrapper folder, "…/route-overlay/…") or of a
// dangling link. A regular file or another program's working link of the same
// name is left as it is and reported.
//
// Toolkit-free; reads and writes only the two links and their folders.

#include <filesystem>
#include <string>
#include <vector>

namespace velm::wrapper {

struct RegistrationFolders {
  std::filesystem::path wrapperFolder;             // the route-overlay folder carrying the files
  std::filesystem::path frei0rFolder;              // ~/.frei0r-1/lib
  std::filesystem::path kdenliveGeneratorsFolder;  // $XDG_DATA_HOME/kdenlive/generators
  std::filesystem::path kdenliveEffectsFolder;     // $XDG_DATA_HOME/kdenlive/effects

  // The user's folders, for the wrapper folder given.
  static RegistrationFolders forUser(std::filesystem::path wrapperFolder);
};

struct RegistrationItem {
  enum class Outcome {
    linked,         // there was nothing; the link is new
    alreadyLinked,  // the link was in place
    relinked,       // a link of ours pointing elsewhere, or a dangling link, was replaced
    blocked,        // a file Velm Walk did not make is in the way; left untouched
    failed,         // the link could not be made; `problem` says why
  };

  std::filesystem::path link;    // where the host looks
  std::filesystem::path target;  // the carried file it points at
  Outcome outcome = Outcome::failed;
  std::string problem;

  bool registered() const {
    return outcome == Outcome::linked || outcome == Outcome::alreadyLinked || outcome == Outcome::relinked;
  }
  // One sentence saying what happened, naming both paths.
  std::string description() const;
};

struct RegistrationReport {
  // The frei0r module and the Kdenlive generator, then the filter module and
  // the Kdenlive effect.
  std::vector<RegistrationItem> items;

  bool succeeded() const;
};

// Links every carried file, each on its own (one failing does not stop the others).
RegistrationReport registerPlugin(const RegistrationFolders& folders);

// The wrapper folder of the running program: the folder its executable is in.
std::filesystem::path runningWrapperFolder();

}  // namespace velm::wrapper
