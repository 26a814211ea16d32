#pragma once
// `velm-walk recordings` and `velm-walk import-recording`: the synced walk
// store from the command line.

#include <iosfwd>
#include <span>
#include <string_view>

namespace velm::cli {

// One line per recording, newest first, fields separated by a tab: id, title,
// createdAt (RFC 3339, UTC), duration, distance, device, "N pts", mode.
int runRecordings(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err);

// Converts one recording and writes its package with the options and the
// output of import-gpx.
int runImportRecording(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err);

std::string_view recordingsHelp();
std::string_view importRecordingHelp();

}  // namespace velm::cli
