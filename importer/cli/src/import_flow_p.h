#pragma once
// The import workflow that import-gpx and import-recording share.

#include <functional>
#include <iosfwd>
#include <span>
#include <string_view>

#include "velm/app/importer_view_model.h"
#include "velm/cli/velm_walk.h"

namespace velm::cli {

// The options of import-gpx for any route source; `source` names the one
// positional argument in messages ("GPX file"), which ends up in gpxFile.
ParsedImportGPX parseImportArguments(std::span<const std::string_view> arguments, std::string_view source);

// Prints each status, lets `load` put a route into the model (false: it could
// not, and the status says why), then removes the points, prepares the maps
// and writes the package as `options` ask, printing the package's path last.
// Returns the exit status.
int runImport(const ImportGPXOptions& options, const std::function<bool(MacImporterViewModel&)>& load,
              std::ostream& out, std::ostream& err);

}  // namespace velm::cli
