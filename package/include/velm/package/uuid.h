#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velm {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // A new random (version 4) UUID.
  static Uuid random();
  // The canonical 36-character form 8-4-4-4-12, hexadecimal digits in either
  // case; anything else gives nothing.
  static std::optional<Uuid> parse(std::string_view text);
  // The canonical form with upper-case digits.
  std::string string() const;

  auto operator<=>(const Uuid&) const = default;
};

}  // namespace velm
