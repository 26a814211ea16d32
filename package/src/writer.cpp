/*
 * Writes a route package as a directory that gets its final name only once it is complete.
 * writePackage() has writeContents() fill a staging folder beside the target, then renames that
 * folder into place or swaps it with the package already there. A failure while the folder is
 * being filled leaves the existing package untouched. Both public functions end in writePackage()
 * and differ only in where the route points come from.
 */
#include "velm/package/writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "velm/package/codec.h"
#include "velm/package/files.h"

#include "files_p.h"

namespace velm {

namespace fs = std::filesystem;

namespace {

Error writeError(const std::string& what, const fs::path& path, int errorNumber) {
  return Error{what + " \"" + path.string() + "\": " + std::strerror(errorNumber) + ".",
               std::string(kFileErrorDomain), errorNumber};
}

// Fills `directory` with the manifest and the files it goes with. `otherPoints`, when not null, is
// encoded instead of the package's own route points.
Expected<void> writeContents(const fs::path& directory, const VelmRoutePackage& package,
                             const RoutePointSequence* otherPoints) {
  const Manifest& manifest = package.manifest;
  VELM_TRY(const std::string manifestJSON, encodeManifest(manifest));
  VELM_TRY_VOID(writeFileAtomically(directory / kManifestFileName, manifestJSON));

  {
    // Encoded straight into the file, piece by piece.
    VELM_TRY(AtomicFileWriter points, AtomicFileWriter::create(directory / manifest.routePointsFile));
    const auto write = [&points](std::string_view piece) { return points.write(piece); };
    if (otherPoints) {
      VELM_TRY_VOID(encodeRoutePoints(*otherPoints, write));
    } else {
      VELM_TRY_VOID(encodeRoutePoints(package.routePoints, write));
    }
    VELM_TRY_VOID(points.commit());
  }

  // Data and file name must both be present; GPX text that the manifest has no file for is not
  // written, and neither is a file name without text.
  if (package.sourceGPX && manifest.sourceGPXFile) {
    VELM_TRY_VOID(writeFileAtomically(directory / *manifest.sourceGPXFile, *package.sourceGPX));
  }
  // A recording backed by a file is handed over piece by piece, so it need not be held in memory
  // as a whole.
  if (package.sourceRecording && package.sourceRecording->file) {
    VELM_TRY(AtomicFileWriter copy, AtomicFileWriter::create(directory / package.sourceRecording->fileName));
    VELM_TRY_VOID(package.sourceRecording->file->copy([&copy](std::string_view piece) { return copy.write(piece); }));
    VELM_TRY_VOID(copy.commit());
  } else if (package.sourceRecording) {
    VELM_TRY_VOID(writeFileAtomically(directory / package.sourceRecording->fileName,
                                      std::string_view(package.sourceRecording->bytes)));
  }
  if (package.mapBackgroundData && manifest.mapBackground) {
    VELM_TRY_VOID(writeFileAtomically(directory / manifest.mapBackground->filename, *package.mapBackgroundData));
  }

  // A set, because several map backgrounds may name the same image, which is then written once in
  // this pass.
  std::set<std::string> mapNames;
  const auto collect = [&](const MapBackground& map) {
    mapNames.insert(map.filename);
    if (map.darkFilename) mapNames.insert(*map.darkFilename);
  };
  if (manifest.mapBackground) collect(*manifest.mapBackground);
  if (manifest.mapBackgrounds) {
    for (const MapBackground& map : *manifest.mapBackgrounds) collect(map);
  }
  for (const std::string& name : mapNames) {
    const auto bytes = package.mapBackgroundDataByFilename.find(name);
    // An image named in the manifest but without data in the package is skipped and does not fail
    // the write.
    if (bytes == package.mapBackgroundDataByFilename.end()) continue;
    VELM_TRY_VOID(writeFileAtomically(directory / name, bytes->second));
  }
  return {};
}

// A file error inside the hidden staging directory names the file within the
// package and the package, not the staging directory:
//   Could not write manifest.json of /out/Walk.velmroute: File too large.
Error namingThePackage(Error error, const fs::path& staging, const fs::path& target) {
  const std::string inside = " \"" + staging.string() + "/";
  const std::size_t start = error.message.find(inside);
  // Errors from another domain, or about a path outside the staging folder, are passed on
  // unchanged.
  if (error.domain != kFileErrorDomain || start == std::string::npos) return error;
  const std::size_t nameStart = start + inside.size();
  const std::size_t nameEnd = error.message.find("\": ", nameStart);
  if (nameEnd == std::string::npos) return error;
  // Both quotes around the path are dropped: `inside` begins with the opening one, and nameEnd + 1
  // steps over the closing one but keeps the colon.
  error.message = error.message.substr(0, start) + " " + error.message.substr(nameStart, nameEnd - nameStart) +
                  " of " + target.string() + error.message.substr(nameEnd + 1);
  return error;
}

// Swaps two directory entries in one step; false when the file system cannot.
bool exchangeEntries(const fs::path& a, const fs::path& b) {
#ifdef SYS_renameat2
  constexpr unsigned kRenameExchange = 1U << 1;
  return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), kRenameExchange) == 0;
#else
  return false;
#endif
}

// Removes the folder that holds the previous package; what cannot be removed
// is reported through `leftover`.
void removePrevious(const fs::path& folder, std::optional<WriteLeftover>* leftover) {
  // The new package is already in place here, so a failed removal does not fail the write. The
  // caller learns of it through `leftover`, if one was given.
  std::error_code error;
  fs::remove_all(folder, error);
  if (error && leftover) *leftover = WriteLeftover{folder, error.message()};
}

Expected<void> writePackage(const fs::path& location, const VelmRoutePackage& package,
                            const RoutePointSequence* otherPoints, std::optional<WriteLeftover>* leftover) {
  // Cleared first, so that a value from an earlier call is not taken for a result of this one.
  if (leftover) leftover->reset();
  // A recording changed since its import fails before anything is written.
  if (package.sourceRecording && package.sourceRecording->file) {
    VELM_TRY_VOID(package.sourceRecording->file->checkUnchanged());
  }
  fs::path target = location;
  while (target.has_filename() == false && target.has_parent_path() && target != target.root_path()) {
    target = target.parent_path();  // "dir.velmroute/" names the directory itself
  }
  // A bare "Walk.velmroute" has no parent path; the staging folder then goes into the current
  // directory.
  const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return Unexpected(writeError("Could not create the folder", parent, error.value()));

  // Staging sits next to the target because a rename or an exchange works only within one file
  // system.
  std::string staging = (parent / ("." + target.filename().string() + ".new-XXXXXX")).string();
  if (!detail::createUniqueFolder(staging)) {
    return Unexpected(writeError("Could not create the package", target, errno));
  }

  if (auto written = writeContents(staging, package, otherPoints); !written) {
    fs::remove_all(staging, error);
    return Unexpected(namingThePackage(std::move(written).error(), staging, target));
  }

  // Move the complete package into place; the previous one goes only now.
  const bool targetExists = fs::symlink_status(target, error).type() != fs::file_type::not_found;
  // symlink_status does not follow links, so a dangling link at the target counts as existing. So
  // does a target whose status cannot be read, since its type is then not not_found.
  if (!targetExists) {
    if (::rename(staging.c_str(), target.c_str()) != 0) {
      // Saved at once, because removing the staging folder may change errno.
      const int e = errno;
      fs::remove_all(staging, error);
      return Unexpected(writeError("Could not create the package", target, e));
    }
    return {};
  }
  // With an exchange there is no moment at which the target name is missing, unlike with the two
  // renames below.
  if (exchangeEntries(staging, target)) {
    removePrevious(staging, leftover);  // now holds the previous package
    return {};
  }
  // Without an exchange: move the old one aside, then the new one in.
  std::string aside = (parent / ("." + target.filename().string() + ".old-XXXXXX")).string();
  // mkdtemp serves only to find an unused name. Its folder is removed again, since a target that
  // is not a directory could not be renamed onto one.
  if (::mkdtemp(aside.data()) == nullptr || ::rmdir(aside.c_str()) != 0 ||
      ::rename(target.c_str(), aside.c_str()) != 0) {
    const int e = errno;
    fs::remove_all(staging, error);
    return Unexpected(writeError("Could not replace the package", target, e));
  }
  if (::rename(staging.c_str(), target.c_str()) != 0) {
    // Taken before the rename that tries to put the previous package back, so the error returned
    // is that of the failed replacement.
    const int e = errno;
    ::rename(aside.c_str(), target.c_str());
    fs::remove_all(staging, error);
    return Unexpected(writeError("Could not replace the package", target, e));
  }
  removePrevious(aside, leftover);
  return {};
}

}  // namespace

Expected<void> writeRoutePackage(const fs::path& location, const VelmRoutePackage& package,
                                 std::optional<WriteLeftover>* leftover) {
  return writePackage(location, package, nullptr, leftover);
}

// Only the route points are replaced. The manifest still comes from `package`, so the caller has
// to make its routePointCount agree with `points`.
Expected<void> writeRoutePackage(const fs::path& location, const VelmRoutePackage& package,
                                 const RoutePointSequence& points, std::optional<WriteLeftover>* leftover) {
  return writePackage(location, package, &points, leftover);
}

}  // namespace velm
