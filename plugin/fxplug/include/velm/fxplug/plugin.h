#pragma once
// VelmWalkRouteOverlayPlugin, the overlay generator: a source of one image per
// frame drawn from the route package its hidden selection parameter names.
//
// A frame takes two calls. `pluginState` reads the parameters and the clip
// timing, works out the route time and builds the render plan, and hands it
// to the host as a compact JSON blob; `renderDestinationImage` decodes the
// blob, fetches the map image again from the package caches (the blob never
// carries pixels) and draws into the host's surface. A frame is a pure
// function of its time and parameters: the plug-in object keeps nothing but
// its weak reference to the host's API manager, and everything that survives
// between frames lives in the process-wide caches (see host.h for which lock
// guards which, and for the threading contract of every entry point).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velm/fxplug/host.h"
#include "velm/fxplug/parameters.h"
#include "velm/fxplug/timing.h"
#include "velm/input/prepared_package.h"
#include "velm/package/expected.h"
#include "velm/render/plan.h"

namespace velm::fxplug {

// The state of one frame. Its JSON form is one object with exactly these
// keys, all required on reading.
struct VelmWalkRouteOverlayState {
  // The selection text of the frame, trimmed; empty when none.
  std::string packageSelectionData;
  // The frame time the host passed, in seconds.
  double renderTimeSeconds = 0;
  // The render quality the host passed; carried, not used for drawing.
  std::uint32_t qualityLevel = 0;
  // Its mapBackground is always absent.
  VelmRouteOverlayRenderPlan renderPlan;
  // Map Background is on and the plan had a map image when it was built.
  bool showsMapBackground = false;

  bool operator==(const VelmWalkRouteOverlayState&) const = default;
};

inline constexpr std::string_view kStateErrorDomain = "VelmWalkRouteOverlayState";
// The host refused a parameter in addParameters() (code 1), or to store the
// chosen package in choosePackage() (code 2).
inline constexpr std::string_view kParameterErrorDomain = "VelmWalkRouteOverlayParameters";

// Compact JSON; fails for a number that is not finite.
Expected<std::string> encodePluginState(const VelmWalkRouteOverlayState& state);
Expected<VelmWalkRouteOverlayState> decodePluginState(std::string_view blob);

// The state of the frame at `time` with the parameters and clip timing of
// `manager` (null: every fallback).
VelmWalkRouteOverlayState makePluginState(APIManager* manager, HostTime time,
                                          std::uint32_t quality);

// The map image the render step draws under the state's plan, fetched again
// from the package caches; null when the state does not show a map or the
// image can no longer be had.
SharedBitmap mapImageForState(const VelmWalkRouteOverlayState& state);

// The prepared package for a location through the process-wide package cache
// in the per-frame pattern (lookup; load on a miss), inside scoped access.
// Null when it cannot be loaded.
SharedPreparedPackage framePreparedPackage(const std::filesystem::path& packageURL);

class VelmWalkRouteOverlayPlugin final
    : public TileableEffect,
      public std::enable_shared_from_this<VelmWalkRouteOverlayPlugin> {
 private:
  struct Token {
    explicit Token() = default;
  };

 public:
  // initWithAPIManager: the manager is kept weakly. An instance exists only
  // as a shared object, so that the push buttons' actions and the chooser
  // window, which the host may keep longer than the instance, hold it weakly.
  static std::shared_ptr<VelmWalkRouteOverlayPlugin> create(std::weak_ptr<APIManager> apiManager);
  // For create() alone (the token is private).
  VelmWalkRouteOverlayPlugin(Token, std::weak_ptr<APIManager> apiManager);

  Expected<void> properties(std::vector<Property>* properties) const override;
  Expected<void> addParameters() override;
  void pluginInstanceAddedToDocument() override;
  Expected<void> parameterChanged(ParameterID id, HostTime time) override;

  Expected<void> pluginState(std::string* state, HostTime time, std::uint32_t quality) override;
  Expected<PixelRect> destinationImageRect(const RenderImage& destination, std::string_view state,
                                           HostTime time) override;
  Expected<PixelRect> sourceTileRect(std::size_t sourceImageIndex,
                                     const PixelRect& destinationTile,
                                     const RenderImage& destination, std::string_view state,
                                     HostTime time) override;
  Expected<void> renderDestinationImage(RenderImage& destination, const std::string* state,
                                        HostTime time) override;

  // Push button 11: opens the chooser window.
  void chooseRoutePackage() override;
  // Push button 12: forgets the package (nothing happens without one).
  void clearRoutePackage() override;

  // Brings the three status texts, the Map Background toggle and the map
  // controls' flags in step with the chosen package. `justChosen`: a package
  // was chosen a moment ago, so an available map is switched on.
  void refreshStatus(HostTime time, bool justChosen);

  // Loads the package at `url` to validate it, then stores its selection and
  // refreshes the status inside one parameter action. Fails with the loader's
  // error (shown by the chooser) or a bookmark error; the previous selection
  // then stays.
  Expected<void> choosePackage(const std::filesystem::path& url);

  std::shared_ptr<APIManager> apiManager() const { return apiManager_.lock(); }

 private:
  std::weak_ptr<APIManager> apiManager_;
};

// The status texts a refresh writes, for a selection text (trimmed); what
// `refreshStatus` decides before it stores anything.
struct StatusTexts {
  std::string routePackage;
  std::string timingStatus;
  std::string mapStatus;
  bool hasMap = false;
  bool confirmed = false;

  bool operator==(const StatusTexts&) const = default;
};

StatusTexts statusTextsForSelection(std::string_view selectionText);

// statusTextsForSelection(selectionText).confirmed without the texts: the
// package is looked up the way a frame looks it up, so one whose cached load
// is unchanged costs a few file date reads and nothing is read again.
bool selectionIsConfirmed(std::string_view selectionText);

inline constexpr std::string_view kUnavailablePackageText =
    "Route package is unavailable \u2014 choose it again";
inline constexpr std::string_view kUnavailableTimingText = "Package timing unavailable";
inline constexpr std::string_view kNoMapText =
    "Route Only \u2014 this package does not contain a map background";
inline constexpr std::string_view kUnavailableMapText =
    "Route Only \u2014 the map background is missing, corrupt, unsupported, or does not match "
    "its metadata";

}  // namespace velm::fxplug
