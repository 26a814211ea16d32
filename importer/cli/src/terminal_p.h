#pragma once
// Texts from walks, packages and movie files as velm-walk prints them.

#include <iosfwd>
#include <string>
#include <string_view>

namespace velm::cli {

// `text` as printed onto `stream`: with its control characters shown as
// U+FFFD when `stream` is the process's standard output or error and that is
// a terminal (a title or a movie tag could otherwise retitle the window or
// clear the screen); unchanged into files, pipes and other streams.
std::string printable(const std::ostream& stream, std::string_view text);

}  // namespace velm::cli
