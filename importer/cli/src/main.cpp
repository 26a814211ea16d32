/*
 * Passes the arguments without the program name to runVelmWalk and exits with its status.
 */
#include <iostream>
#include <string_view>
#include <vector>

#include "velm/cli/velm_walk.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  return velm::cli::runVelmWalk(arguments, std::cout, std::cerr);
}
