#pragma once
// What a frei0r module says about itself, read the way hosts read it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velm::installation {

struct ModuleInfo {
  std::optional<std::string> name;  // absent when the module gives none
  int pluginType = -1;              // F0R_PLUGIN_TYPE_*
  std::vector<std::string> parameterNames;
};

// Loads the module at `path` with dlopen (immediate binding, local symbols),
// calls f0r_init when it has one, reads f0r_get_plugin_info and every
// f0r_get_param_info, calls f0r_deinit and unloads it again. Nothing when it
// does not load or has no f0r_get_plugin_info.
//
// Loading runs the module's own initialisers in this process; only the
// module of an installed wrapper folder is read this way. A module that
// refuses to be unloaded (the overlay module stays for the process's
// lifetime) is read from memory the next time, so a module replaced on disk
// while the process runs is seen only after a restart.
std::optional<ModuleInfo> readModuleInfo(const std::filesystem::path& path);

// The generator template's verdict: well-formed XML whose root element
// <generator> has tag="frei0r.velm_route_overlay" and a <parameter name="…">
// child for each name in `requiredParameters`. Read with expat, external
// entities never loaded.
bool templateIsValid(const std::filesystem::path& path, const std::vector<std::string>& requiredParameters);

}  // namespace velm::installation
