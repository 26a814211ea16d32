#pragma once

#include <string>
#include <string_view>

namespace velm {

// The directory name (without ".velmroute") for a package titled `title`: the
// runs of Unicode letters, marks and digits (general categories L, M and N)
// joined with "-"; everything else separates. "Velm-Walk" when no such
// character is left. Bytes that are not valid UTF-8 separate as well.
std::string packageDirectoryName(std::string_view title);

inline constexpr std::string_view kPackageDirectoryExtension = ".velmroute";

}  // namespace velm
