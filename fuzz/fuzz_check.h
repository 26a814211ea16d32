#pragma once
// What every harness checks beyond "no crash": a property that does not hold
// ends the run the way a crash does, so the fuzzer keeps the input.

#include <cstdio>
#include <cstdlib>

#define VELM_FUZZ_CHECK(condition)                                                    \
  do {                                                                                \
    if (!(condition)) {                                                               \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (false)
