// The C entry points frei0r hosts look up in velm_route_overlay.so (a
// source) and, built with VELM_F0R_FILTER, in velm_route_overlay_filter.so (a
// filter laying the same frame over the incoming video). No exception crosses
// them.

// The header declares the functions without C linkage.
extern "C" {
#include <frei0r.h>
}

#include "velm/frei0r/binding.h"

namespace {

using velm::frei0r::Frei0rInstance;
using velm::frei0r::frei0rParameters;
using velm::frei0r::ModuleKind;

#ifdef VELM_F0R_FILTER
constexpr ModuleKind kModuleKind = ModuleKind::filter;
#else
constexpr ModuleKind kModuleKind = ModuleKind::source;
#endif

// Larger frames than this are refused at construction.
constexpr unsigned long long kMaximumPixels = 16384ULL * 16384ULL;

}  // namespace

// C linkage keeps the names unmangled for the host's lookup by name, and default visibility
// exports them even when other symbols are compiled hidden.
#define VELM_F0R_EXPORT extern "C" __attribute__((visibility("default")))

VELM_F0R_EXPORT int f0r_init() { return 1; }

VELM_F0R_EXPORT void f0r_deinit() {}

VELM_F0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (!info) return;
  // The identifier the installation check expects; hosts show the title of
  // the installed descriptions instead.
  info->author = "Velm Walk";
#ifdef VELM_F0R_FILTER
  // Adjacent literals join at compile time, so VELM_PLUGIN_IDENTIFIER has to be a string literal.
  info->name = VELM_PLUGIN_IDENTIFIER "_filter";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
#else
  info->name = VELM_PLUGIN_IDENTIFIER;
  info->plugin_type = F0R_PLUGIN_TYPE_SOURCE;
#endif
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = 0;
  info->minor_version = 1;
  // The count comes from the same table that f0r_get_param_info indexes, so valid indices run from
  // 0 to num_params - 1.
  info->num_params = static_cast<int>(frei0rParameters().size());
  info->explanation =
      "The route of a Velm route package walked up to the frame's moment, with its markers, "
      "the current position and the package's map"
#ifdef VELM_F0R_FILTER
      ", over the incoming video"
#endif
      ;
}

VELM_F0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int param_index) {
  const auto parameters = frei0rParameters();
  if (!info || param_index < 0 || param_index >= static_cast<int>(parameters.size())) return;
  const auto& parameter = parameters[static_cast<std::size_t>(param_index)];
  // The host reads these pointers after the return, so the strings must outlive the local
  // `parameters`.
  info->name = parameter.name;
  info->type = static_cast<int>(parameter.type);
  info->explanation = parameter.explanation;
}

VELM_F0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  // Widening before the multiplication matters: 65536 × 65536 would wrap to 0 in 32 bits and pass
  // the limit. A frame of exactly 16384 × 16384 is still accepted.
  if (width == 0 || height == 0 ||
      static_cast<unsigned long long>(width) * height > kMaximumPixels) {
    return nullptr;
  }
  // Allocation or the constructor may throw; the host then gets the same null as for a refused
  // size.
  try {
    return new Frei0rInstance(width, height, kModuleKind);
  } catch (...) {
    return nullptr;
  }
}

VELM_F0R_EXPORT void f0r_destruct(f0r_instance_t instance) {
  // The handle is untyped, so the cast back is what makes the destructor run. Deleting null does
  // nothing.
  delete static_cast<Frei0rInstance*>(instance);
}

VELM_F0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param,
                                         int param_index) {
  if (!instance) return;
  // These calls return nothing, so a failure is swallowed here and the host is not told of it.
  try {
    static_cast<Frei0rInstance*>(instance)->setParameter(param_index, param);
  } catch (...) {
  }
}

VELM_F0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param,
                                         int param_index) {
  if (!instance) return;
  try {
    static_cast<const Frei0rInstance*>(instance)->getParameter(param_index, param);
  } catch (...) {
  }
}

namespace {

// Both update entry points end here, so they draw alike. The source build ignores `in`. There is
// no catch at this level: update and updateOver have to deal with their own exceptions.
void updateInstance(f0r_instance_t instance, double time, [[maybe_unused]] const uint32_t* in,
                    uint32_t* out) {
  if (!instance) return;
#ifdef VELM_F0R_FILTER
  static_cast<Frei0rInstance*>(instance)->updateOver(time, in, out);
#else
  static_cast<Frei0rInstance*>(instance)->update(time, out);
#endif
}

}  // namespace

VELM_F0R_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe,
                                uint32_t* outframe) {
  updateInstance(instance, time, inframe, outframe);
}

// Only the first of the three input frames is used, which makes this call equal to f0r_update.
VELM_F0R_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1,
                                 const uint32_t*, const uint32_t*, uint32_t* outframe) {
  updateInstance(instance, time, inframe1, outframe);
}
