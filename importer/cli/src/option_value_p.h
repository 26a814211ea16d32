#pragma once
// Reading `--name VALUE` and `--name=VALUE` options, shared by the commands.

#include <optional>
#include <span>
#include <string_view>

namespace velm::cli {

struct OptionValue {
  bool matched = false;
  std::optional<std::string_view> value;  // absent: the value is missing
};

// The value of `--name VALUE` or `--name=VALUE` at arguments[i]; advances i
// past a separate value. Not matched when `arguments[i]` is not that option.
inline OptionValue optionValue(std::span<const std::string_view> arguments, std::size_t& i, std::string_view name) {
  const std::string_view argument = arguments[i];
  if (argument == name) {
    if (i + 1 >= arguments.size()) return {true, std::nullopt};
    return {true, arguments[++i]};
  }
  if (argument.size() > name.size() && argument.starts_with(name) && argument[name.size()] == '=') {
    return {true, argument.substr(name.size() + 1)};
  }
  return {};
}

}  // namespace velm::cli
