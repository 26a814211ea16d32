/*
 * Recognises std::cout and std::cerr by address and lets textForStream treat their C streams;
 * other streams get the text unchanged.
 */
#include "terminal_p.h"

#include <cstdio>
#include <iostream>

#include "velm/package/terminal_text.h"

namespace velm::cli {

std::string printable(const std::ostream& stream, std::string_view text) {
  if (&stream == &std::cout) return textForStream(stdout, text);
  if (&stream == &std::cerr) return textForStream(stderr, text);
  return std::string(text);
}

}  // namespace velm::cli
