#pragma once
// Scratch memory of the fast rasteriser: one set of buffers per thread that
// only ever grows, so a frame allocates nothing once its thread has drawn a
// frame of that size. Growing may throw std::bad_alloc.

#include <cstddef>
#include <vector>

namespace velm::raster {

// A map panel's per-column sampling terms: byte offsets of the two image
// columns and the two weights.
struct MapColumns {
  std::size_t* x0;
  std::size_t* x1;
  double* fx;
  double* gx;
};

class Scratch {
 public:
  // The calling thread's buffers.
  static Scratch& local();

  // Room for the panel runs of `rows` rows (two ints per row: first column,
  // end column).
  int* panelRuns(std::size_t rows);
  // Room for the sampling terms of `columns` columns.
  MapColumns mapColumns(std::size_t columns);

 private:
  std::vector<int> runs_;
  std::vector<std::size_t> columnX0_;
  std::vector<std::size_t> columnX1_;
  std::vector<double> columnFx_;
  std::vector<double> columnGx_;
};

}  // namespace velm::raster
