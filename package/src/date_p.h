#pragma once
// The date text form written straight into a buffer, for the JSON writer.

#include <cstddef>

#include "velm/package/date.h"

namespace velm {

// "2024-05-01T08:30:00Z" (kInternetDateLength characters, no terminator).
inline constexpr std::size_t kInternetDateLength = 20;
void writeInternetDate(Date date, char* out);

}  // namespace velm
