#pragma once
// `velm-walk plugin-status` and `velm-walk register-plugin`: the installation
// inspection and the wrapper's registration without a window.

#include <iosfwd>
#include <span>
#include <string_view>

namespace velm::cli {

// Prints the plug-in's and the template's state, one line each with the path
// checked; exit status 0 only when both are ready.
int runPluginStatus(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err);

// Runs registerInstalledPlugin with the wrapper started without a window and
// waited for; prints the outcome.
int runRegisterPlugin(std::span<const std::string_view> arguments, std::ostream& out, std::ostream& err);

std::string_view pluginStatusHelp();
std::string_view registerPluginHelp();

}  // namespace velm::cli
