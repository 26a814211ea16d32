#pragma once
// GPX files (standard track points plus the companion app's extension elements)
// into a route package in memory.

#include <optional>
#include <string>
#include <string_view>

#include "velm/package/expected.h"
#include "velm/package/records.h"

namespace velm {

// The walk recording model's enumerations; raw texts are the case names.
enum class RecordingMode { walk, videoWalk };
enum class WalkRecordingSource { iPhone, appleWatch };
std::string_view recordingModeName(RecordingMode mode);
std::string_view walkRecordingSourceName(WalkRecordingSource source);

class VelmGPXRouteImporter {
 public:
  class ImportError {
   public:
    enum class Case { invalidGPX, invalidTextEncoding, missingRoutePoints };

    static ImportError invalidGPX(std::string reason);
    static ImportError invalidTextEncoding();
    // `explanation`: a sentence saying why no point was usable, appended to
    // the fixed description after a blank; empty when there is nothing to say.
    static ImportError missingRoutePoints(std::string explanation = {});

    Case kind() const { return kind_; }
    // The reason of invalidGPX, or the explanation of missingRoutePoints.
    const std::string& reason() const { return reason_; }
    // The user-visible description.
    std::string message() const;
    operator Error() const;  // NOLINT: passes on as a plain error

    bool operator==(const ImportError&) const = default;

   private:
    ImportError(Case kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}
    Case kind_;
    std::string reason_;
  };

  // Reads one whole GPX text. `sourceFileName` is the last path component of the
  // file that was read; it gives the title when the file names none. Stateless
  // and reentrant. External entities are never loaded.
  Expected<VelmRoutePackage, ImportError> importPackage(
      std::string_view text, std::optional<std::string_view> sourceFileName = std::nullopt) const;

  // The same, keeping `text` itself as the package's source GPX rather than a
  // copy: for a caller whose text is large and needed no longer.
  Expected<VelmRoutePackage, ImportError> importPackageFromOwnedText(
      std::string text, std::optional<std::string_view> sourceFileName = std::nullopt) const;

 private:
  Expected<VelmRoutePackage, ImportError> importPackage(std::string_view text,
                                                        std::optional<std::string_view> sourceFileName,
                                                        std::string* ownedText) const;
};

inline constexpr std::string_view kImportErrorDomain = "VelmGPXRouteImporter";

}  // namespace velm
