#pragma once
// Where things are in an installed Velm Walk, and the identifiers the programs
// share (build-time settings). The wrapper folder carries the overlay module
// and its host descriptions; registering links them into the folders the hosts
// search in the user's home.
//
//   {prefix}/lib/velm-walk/                      applications folder
//     route-overlay/                             the wrapper ("Velm Walk Route Overlay")
//       velm-route-overlay                       its program
//       plugins/velm_route_overlay.so            the frei0r module (a source)
//       plugins/velm_route_overlay_filter.so     the same overlay as a frei0r filter
//       mlt/producer_frei0r.velm_route_overlay.yml, mlt/filter_frei0r.velm_route_overlay_filter.yml
//       kdenlive/velm_route_overlay.xml          the Kdenlive generator description
//       kdenlive/velm_route_overlay_filter.xml   the Kdenlive effect description
//
// Toolkit-free.

#include <filesystem>
#include <string_view>

#ifndef VELM_PLUGIN_IDENTIFIER
#define VELM_PLUGIN_IDENTIFIER "velm_route_overlay"
#endif
#ifndef VELM_IMPORTER_IDENTIFIER
#define VELM_IMPORTER_IDENTIFIER "org.velmwalk.MacImporter"
#endif
#ifndef VELM_WRAPPER_IDENTIFIER
#define VELM_WRAPPER_IDENTIFIER "org.velmwalk.RouteOverlay"
#endif

namespace velm::installation {

// The name f0r_get_plugin_info gives for the overlay module.
inline constexpr std::string_view kExpectedPluginIdentifier = VELM_PLUGIN_IDENTIFIER;
// The session D-Bus names of the importer and of the wrapper.
inline constexpr std::string_view kImporterIdentifier = VELM_IMPORTER_IDENTIFIER;
inline constexpr std::string_view kWrapperIdentifier = VELM_WRAPPER_IDENTIFIER;

inline constexpr std::string_view kWrapperFolderName = "route-overlay";
inline constexpr std::string_view kWrapperProgramName = "velm-route-overlay";
inline constexpr std::string_view kPluginPath = "plugins/velm_route_overlay.so";
inline constexpr std::string_view kMltDescriptionPath = "mlt/producer_frei0r.velm_route_overlay.yml";
inline constexpr std::string_view kKdenliveGeneratorPath = "kdenlive/velm_route_overlay.xml";
inline constexpr std::string_view kFilterPluginPath = "plugins/velm_route_overlay_filter.so";
inline constexpr std::string_view kKdenliveEffectPath = "kdenlive/velm_route_overlay_filter.xml";

// The module's file name, as frei0r hosts find it in their folders.
inline constexpr std::string_view kPluginFileName = "velm_route_overlay.so";
// The generator template's file name in Kdenlive's generators folder.
inline constexpr std::string_view kTemplateFileName = "velm_route_overlay.xml";
// The MLT service the template must name.
inline constexpr std::string_view kGeneratorTag = "frei0r.velm_route_overlay";

// The wrapper's program inside the wrapper folder `wrapperURL`.
std::filesystem::path wrapperProgram(const std::filesystem::path& wrapperURL);

// The user's home folder: $HOME, else the password database's entry.
std::filesystem::path homeFolder();
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::filesystem::path userDataFolder();
// ~/.frei0r-1/lib, which frei0r hosts search without any setting.
std::filesystem::path userFrei0rFolder();
// $XDG_DATA_HOME/kdenlive/generators, where Kdenlive looks for generators.
std::filesystem::path kdenliveGeneratorsFolder();
// $XDG_DATA_HOME/kdenlive/effects, where Kdenlive looks for effects.
std::filesystem::path kdenliveEffectsFolder();

// The install prefix of the running program (the folder above its bin/
// folder) followed by lib/velm-walk. Empty when the program's own path cannot
// be read.
std::filesystem::path defaultApplicationsDirectory();

}  // namespace velm::installation
