#pragma once
// Texts from packages and walks printed to a terminal. Such a text can carry
// control characters that a terminal obeys (retitling the window, clearing
// the screen); on a terminal they are shown as U+FFFD instead. Files, pipes
// and windows get the text as it is.

#include <cstdio>
#include <string>
#include <string_view>

namespace velm {

// `text` with every control character (C0, DEL and C1) and every byte that
// is not part of valid UTF-8 replaced by U+FFFD.
std::string withoutControlCharacters(std::string_view text);

// `text` as printed onto `stream`: without control characters when the
// stream is a terminal, unchanged otherwise.
std::string textForStream(std::FILE* stream, std::string_view text);

}  // namespace velm
