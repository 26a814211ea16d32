#pragma once
// The module as a frei0r host loads it: dlopen, then the f0r_* functions
// looked up by name.

extern "C" {
#include <frei0r.h>
}

#include <string>
#include <vector>

namespace velm::frei0r::testing {

struct Module {
  void* handle = nullptr;
  int (*init)() = nullptr;
  void (*pluginInfo)(f0r_plugin_info_t*) = nullptr;
  void (*paramInfo)(f0r_param_info_t*, int) = nullptr;
  f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
  void (*destruct)(f0r_instance_t) = nullptr;
  void (*setParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*getParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;

  // Opens the module at `path` (f0r_init is not called); `handle` stays null
  // when dlopen fails, and dlerror() then tells why.
  static Module open(const char* path);
};

// Sets every parameter from its text, as ffmpeg does (bools "y" / "n").
void setAll(const Module& m, f0r_instance_t instance, const std::vector<std::string>& texts);

}  // namespace velm::frei0r::testing
