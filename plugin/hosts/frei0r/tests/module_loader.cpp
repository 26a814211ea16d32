/*
 * Loads a frei0r module and sets an instance's parameters through the loaded functions.
 * Module::open comes first; a symbol that dlsym does not find leaves its pointer null, so callers
 * test a pointer before using it.
 */
#include "module_loader.h"

#include <dlfcn.h>

namespace velm::frei0r::testing {

Module Module::open(const char* path) {
  Module m;
  // RTLD_NOW makes unresolved functions fail here rather than at the first call; RTLD_LOCAL keeps
  // the module's symbols out of later global lookups.
  m.handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!m.handle) return m;
  auto sym = [&](const char* name) { return ::dlsym(m.handle, name); };
  m.init = reinterpret_cast<decltype(m.init)>(sym("f0r_init"));
  m.pluginInfo = reinterpret_cast<decltype(m.pluginInfo)>(sym("f0r_get_plugin_info"));
  m.paramInfo = reinterpret_cast<decltype(m.paramInfo)>(sym("f0r_get_param_info"));
  m.construct = reinterpret_cast<decltype(m.construct)>(sym("f0r_construct"));
  m.destruct = reinterpret_cast<decltype(m.destruct)>(sym("f0r_destruct"));
  m.setParam = reinterpret_cast<decltype(m.setParam)>(sym("f0r_set_param_value"));
  m.getParam = reinterpret_cast<decltype(m.getParam)>(sym("f0r_get_param_value"));
  m.update = reinterpret_cast<decltype(m.update)>(sym("f0r_update"));
  return m;
}

void setAll(const Module& m, f0r_instance_t instance, const std::vector<std::string>& texts) {
  for (int i = 0; i < static_cast<int>(texts.size()); ++i) {
    f0r_param_info_t info{};
    m.paramInfo(&info, i);
    if (info.type == F0R_PARAM_BOOL) {
      double value = texts[static_cast<std::size_t>(i)] == "y" ? 1.0 : 0.0;
      m.setParam(instance, &value, i);
    } else {
      // A frei0r string parameter is passed as the address of a char pointer, hence &value and not
      // value.
      const char* value = texts[static_cast<std::size_t>(i)].c_str();
      m.setParam(instance, &value, i);
    }
  }
}

}  // namespace velm::frei0r::testing
