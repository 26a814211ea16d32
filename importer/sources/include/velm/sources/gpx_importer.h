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

enum class GPXImportErrorCase { invalidGPX, invalidTextEncoding, missingRoutePoints };

class VelmGPXRouteImporter {
 public:
  // As an Error: domain kImportErrorDomain, code the case's number.
  class ImportError : public CaseError<GPXImportErrorCase, ImportError> {
   public:
    static constexpr std::string_view kDomain = "VelmGPXRouteImporter";
    using CaseError::CaseError;

    // "The selected file could not be parsed as GPX. {reason}"
    static ImportError invalidGPX(std::string_view reason);
    // "The selected GPX file is not valid UTF-8 text."
    static ImportError invalidTextEncoding();
    // "The selected GPX file does not contain any route points.", then a blank
    // and `explanation` (a sentence saying why no point was usable) unless it
    // is empty.
    static ImportError missingRoutePoints(std::string_view explanation = {});

    // What the XML parser said, for invalidGPX; the explanation, for
    // missingRoutePoints; else empty.
    std::string reason() const;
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

inline constexpr std::string_view kImportErrorDomain = VelmGPXRouteImporter::ImportError::kDomain;

}  // namespace velm
