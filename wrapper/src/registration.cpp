/*
 * Links the carried files into the folders where video editors look and records the outcome for
 * each. registerPlugin calls linkCarriedFile once per file; that checks the file, makes the
 * folder, inspects what already stands at the link's place and calls placeLink only if it may be
 * filled or replaced. File system errors are passed as std::error_code and end up in the item's
 * problem text, so one failure does not keep the next file from being tried.
 */
#include "velm/wrapper/registration.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "velm/installation/bundle_layout.h"

namespace velm::wrapper {

namespace fs = std::filesystem;
namespace layout = velm::installation;

namespace {

using Outcome = RegistrationItem::Outcome;

// A link made by a wrapper: its text names a carried file of a route-overlay
// folder (of this install, another prefix or an older build).
bool isOurLink(const fs::path& linkText, std::string_view carried) {
  const fs::path expected = fs::path(layout::kWrapperFolderName) / carried;
  const std::vector<fs::path> text(linkText.begin(), linkText.end());
  const std::vector<fs::path> wanted(expected.begin(), expected.end());
  // Compares whole path components from the end, so the install prefix does not matter: for a
  // carried a/b.so, /old/route-overlay/a/b.so matches but /old/my-route-overlay/a/b.so does not.
  // The size check keeps std::equal from running past the start of a shorter path.
  return text.size() >= wanted.size() && std::equal(wanted.rbegin(), wanted.rend(), text.rbegin());
}

std::string reason(const std::error_code& error) { return error.message(); }

// Puts a symbolic link to `target` at `link` in one step: made beside it under
// a temporary name, then renamed over it.
std::error_code placeLink(const fs::path& target, const fs::path& link) {
  // Staying in the same folder keeps the rename within one file system, where it is atomic: a host
  // sees the old link or the new one, never a gap. The process id keeps two wrappers started
  // together apart.
  const fs::path temporary =
      link.parent_path() / ("." + link.filename().string() + ".velm-" + std::to_string(::getpid()));
  std::error_code error;
  // Clears what an earlier process with the same id may have left, which would make create_symlink
  // fail. The next call overwrites this call's error.
  fs::remove(temporary, error);
  fs::create_symlink(target, temporary, error);
  if (error) return error;
  fs::rename(temporary, link, error);
  if (error) {
    // A separate variable, so that the rename's error is still there to return.
    std::error_code ignored;
    fs::remove(temporary, ignored);
  }
  return error;
}

RegistrationItem linkCarriedFile(const fs::path& wrapperFolder, std::string_view carried, const fs::path& folder) {
  // Starts as failed, so the early returns below need to set only the problem text.
  RegistrationItem item;
  item.target = wrapperFolder / carried;
  // The link takes the file's own name, so two carried files meant for one folder need different
  // names.
  item.link = folder / item.target.filename();
  std::error_code error;
  // Checked first, because symlink creation would succeed without the file and leave a dangling
  // link.
  if (!fs::is_regular_file(item.target, error)) {
    item.problem = "the wrapper folder has no " + item.target.string();
    return item;
  }
  fs::create_directories(folder, error);
  if (error) {
    item.problem = folder.string() + " could not be made: " + reason(error);
    return item;
  }

  // Looks at the link itself and not at its target, so a dangling link still counts as a link. A
  // missing entry can also set the error code, which is why not_found is let through.
  const fs::file_status status = fs::symlink_status(item.link, error);
  if (error && status.type() != fs::file_type::not_found) {
    item.problem = reason(error);
    return item;
  }
  Outcome outcome = Outcome::linked;
  if (fs::is_symlink(status)) {
    const fs::path text = fs::read_symlink(item.link, error);
    if (error) {
      item.problem = reason(error);
      return item;
    }
    // Compares the text without resolving it: a link that reaches the same file by another path
    // goes on to the checks below.
    if (text == item.target) {
      item.outcome = Outcome::alreadyLinked;
      return item;
    }
    // exists follows the link, so a link whose target is gone gives false here.
    const bool dangling = !fs::exists(item.link, error);
    if (!dangling && !isOurLink(text, carried)) {
      item.outcome = Outcome::blocked;
      return item;
    }
    outcome = Outcome::relinked;
  } else if (status.type() != fs::file_type::not_found) {
    // Covers folders as well as regular files.
    item.outcome = Outcome::blocked;
    return item;
  }
  if (const std::error_code placed = placeLink(item.target, item.link)) {
    item.problem = reason(placed);
    return item;
  }
  // Set only once the link is in place, so a failed placement is not reported as linked.
  item.outcome = outcome;
  return item;
}

}  // namespace

RegistrationFolders RegistrationFolders::forUser(fs::path wrapperFolder) {
  return {std::move(wrapperFolder), layout::userFrei0rFolder(), layout::kdenliveGeneratorsFolder(),
          layout::kdenliveEffectsFolder()};
}

std::string RegistrationItem::description() const {
  switch (outcome) {
    case Outcome::linked:
      return link.string() + " now points to " + target.string() + ".";
    case Outcome::alreadyLinked:
      return link.string() + " points to " + target.string() + ".";
    case Outcome::relinked:
      return link.string() + " pointed elsewhere and now points to " + target.string() + ".";
    case Outcome::blocked:
      return link.string() + " is a file Velm Walk did not make, so it was left as it is. Move it away and open "
                             "Velm Walk Route Overlay again.";
    case Outcome::failed:
      return link.string() + " could not be linked: " + problem + ".";
  }
  return {};
}

bool RegistrationReport::succeeded() const {
  // An empty list would count as success, but registerPlugin fills in four items.
  return std::all_of(items.begin(), items.end(), [](const RegistrationItem& item) { return item.registered(); });
}

RegistrationReport registerPlugin(const RegistrationFolders& folders) {
  RegistrationReport report;
  report.items.push_back(linkCarriedFile(folders.wrapperFolder, layout::kPluginPath, folders.frei0rFolder));
  report.items.push_back(
      linkCarriedFile(folders.wrapperFolder, layout::kKdenliveGeneratorPath, folders.kdenliveGeneratorsFolder));
  report.items.push_back(linkCarriedFile(folders.wrapperFolder, layout::kFilterPluginPath, folders.frei0rFolder));
  report.items.push_back(
      linkCarriedFile(folders.wrapperFolder, layout::kKdenliveEffectPath, folders.kdenliveEffectsFolder));
  return report;
}

fs::path runningWrapperFolder() {
  std::error_code error;
  // Linux points this entry at the running executable. Resolving it fully means that a start
  // through a symbolic link elsewhere still leads to the folder with the carried files.
  const fs::path program = fs::canonical("/proc/self/exe", error);
  return error ? fs::path() : program.parent_path();
}

}  // namespace velm::wrapper
