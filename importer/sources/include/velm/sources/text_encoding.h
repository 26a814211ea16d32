#pragma once
// Text encoding checks for files the user chose.

#include <string_view>

namespace velm {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogate code
// points, nothing above U+10FFFF, no truncated sequence at the end. A byte
// order mark and NUL bytes are valid UTF-8. Linear time with a fast path for
// runs of ASCII, so it is cheap on large files.
bool isValidUTF8(std::string_view bytes);

}  // namespace velm
