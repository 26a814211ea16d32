/* A frei0r module that only describes itself, for the installation tests.
   MODULE_NAME is its name; MODULE_FILTER makes it a filter instead of a
   source; MODULE_WITHOUT_INFO leaves out f0r_get_plugin_info. */
#include <frei0r.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int f0r_init(void) { return 1; }
EXPORT void f0r_deinit(void) {}

#ifndef MODULE_WITHOUT_INFO
EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  info->name = MODULE_NAME;
  info->author = "Velm Walk tests";
#ifdef MODULE_FILTER
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
#else
  info->plugin_type = F0R_PLUGIN_TYPE_SOURCE;
#endif
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = 0;
  info->minor_version = 1;
  info->num_params = 2;
  info->explanation = "test module";
}
#endif

EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
  info->name = index == 0 ? "Saved Route Package Selection" : "Map Opacity";
  info->type = F0R_PARAM_STRING;
  info->explanation = "";
}
