/*
 * Keeps one set of buffers per thread and hands out pointers into them, which a later, larger
 * request may invalidate.
 */
#include "scratch_p.h"

namespace velm::raster {

Scratch& Scratch::local() {
  thread_local Scratch buffers;
  return buffers;
}

int* Scratch::panelRuns(std::size_t rows) {
  // Three rows need six ints.
  if (runs_.size() < 2 * rows) runs_.resize(2 * rows);
  return runs_.data();
}

MapColumns Scratch::mapColumns(std::size_t columns) {
  if (columnX0_.size() < columns) {
    columnX0_.resize(columns);
    columnX1_.resize(columns);
    columnFx_.resize(columns);
    columnGx_.resize(columns);
  }
  return {columnX0_.data(), columnX1_.data(), columnFx_.data(), columnGx_.data()};
}

}  // namespace velm::raster
