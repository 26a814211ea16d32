#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velm {

// The directory name (without ".velmroute") for a package titled `title`: the
// runs of Unicode letters, marks and digits (general categories L, M and N)
// joined with "-"; everything else separates. "Velm-Walk" when no such
// character is left. Bytes that are not valid UTF-8 separate as well. A name
// longer than kMaximumPackageNameBytes is cut at a character boundary (and
// any "-" it then ends in dropped), so that the package folder and the hidden
// folders the writer stages it in, ".{name}.velmroute.new-XXXXXX", fit in a
// file name of 255 bytes.
std::string packageDirectoryName(std::string_view title);

inline constexpr std::string_view kPackageDirectoryExtension = ".velmroute";
inline constexpr std::size_t kMaximumPackageNameBytes =
    255 - std::string_view(".").size() - kPackageDirectoryExtension.size() -
    std::string_view(".new-XXXXXX").size();

}  // namespace velm
