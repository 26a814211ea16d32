#pragma once

#include <string>

#include "velm/package/date.h"

namespace velm::testing {

// A GPX 1.1 track of `count` points one second apart from
// 2024-05-01T10:00:00Z, each 0.0001 degrees further north of 52.5, 13.4.
std::string gpxWithPoints(int count);

// 2024-05-01T10:00:00Z plus `secondsAfterTen`, the clock of gpxWithPoints.
Date at(int secondsAfterTen);

}  // namespace velm::testing
