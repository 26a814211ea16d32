/*
 * Turns a route title into a directory name. Runs of letters, marks and digits are copied
 * unchanged and joined by single hyphens, everything between them is dropped, and an overlong
 * result is shortened at the end.
 */
#include <utf8proc.h>

#include "velm/app/package_directory_name.h"
#include "velm/package/text_limits.h"

namespace velm {

namespace {

bool isLetterMarkOrDigit(utf8proc_int32_t codepoint) {
  switch (utf8proc_category(codepoint)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    // Marks count as part of a word, so an accent stored as a separate combining character does
    // not split it.
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string packageDirectoryName(std::string_view title) {
  const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(title.data());
  std::string name;
  std::size_t pieceStart = 0;
  bool inPiece = false;
  // Does nothing unless a piece is open, so several separators in a row still give one hyphen and
  // leading ones give none.
  auto endPiece = [&](std::size_t end) {
    if (!inPiece) return;
    if (!name.empty()) name += '-';
    name.append(title.substr(pieceStart, end - pieceStart));
    inPiece = false;
  };
  std::size_t i = 0;
  while (i < title.size()) {
    utf8proc_int32_t codepoint;
    utf8proc_ssize_t length =
        utf8proc_iterate(data + i, static_cast<utf8proc_ssize_t>(title.size() - i), &codepoint);
    if (length <= 0) {
      // A byte that does not start a valid sequence separates like a symbol.
      endPiece(i);
      ++i;
      continue;
    }
    if (isLetterMarkOrDigit(codepoint)) {
      if (!inPiece) {
        pieceStart = i;
        inPiece = true;
      }
    } else {
      endPiece(i);
    }
    i += static_cast<std::size_t>(length);
  }
  // A title that ends inside a word has no separator after it to close the last piece.
  endPiece(title.size());
  if (name.empty()) return "Velm-Walk";
  if (name.size() > kMaximumPackageNameBytes) {
    // The cut can fall right after a joining hyphen, which must not end the name.
    name.resize(utf8Prefix(name, kMaximumPackageNameBytes).size());
    while (name.ends_with('-')) name.pop_back();
  }
  return name;
}

}  // namespace velm
