#pragma once
// The boundary between the overlay generator and the program that hosts it.
//
// A host drives the generator through `TileableEffect` (host into plug-in) and
// offers its services through an `APIManager` (plug-in into host). The
// generator asks the manager for a service at every use and copes with a
// service that is absent: each read then falls back to its default and each
// write is skipped. Bindings that lack a facility (frei0r has no timing
// service, a command line has no window) simply do not offer it.
//
// Threading contract, entry point by entry point. "Control calls" are the
// calls a host makes from the place where it edits the project (its main or
// control thread); "frame calls" may run on any thread, several at once, for
// different frames of the same instance.
//
//   construction (`initWithAPIManager`)  once per instance, any thread, before
//                                        every other call on that instance.
//   properties                           any thread; touches nothing shared.
//   addParameters                        control call, once, before the first
//                                        frame call; uses the creation service.
//   pluginInstanceAddedToDocument,
//   parameterChanged                     control calls, one at a time per
//                                        instance, possibly concurrent with
//                                        frame calls of the same instance; use
//                                        the retrieval and setting services and
//                                        the process-wide caches.
//   pluginState                          frame call; reads parameters and clip
//                                        timing through the retrieval and
//                                        timing services, which must therefore
//                                        answer concurrent reads.
//   destinationImageRect,
//   sourceTileRect                       frame calls; pure.
//   renderDestinationImage               frame call; reads no parameter and no
//                                        timing (the state blob is its only
//                                        input) and writes only into the
//                                        destination image it is given.
//   chooseRoutePackage                   control call on the host's main
//                                        thread; the remote-window reply may
//                                        arrive on any thread and the chooser
//                                        continues on the main thread through
//                                        `RemoteWindowView::runOnMainThread`.
//   clearRoutePackage                    control call.
//
// Shared state lives only in process-wide caches, each behind its own mutual
// exclusion lock, and no call holds two of these locks at once:
//   - the package cache lock: held for each lookup and, separately, for each
//     whole package load, so loads are serialised across the process;
//   - the lock of each prepared package's map segment store: held for each
//     on-demand segment decode;
//   - the resolved package URL cache lock: held for lookups and stores only,
//     never while a bookmark is resolved or a file is checked;
//   - the timed-points cache lock: held for lookups and stores only;
//   - the map-panel cache lock: held for lookups and stores only, never while
//     a panel is sampled or copied.
// The service objects of the host are not guarded by the generator: a host
// whose retrieval service is read from several threads makes it safe for
// concurrent reads, and setting calls come only from control calls.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <vector>

#include "velm/package/expected.h"
#include "velm/render/surface.h"

namespace velm::fxplug {

using velm::ImageOrigin;
using velm::OverlaySurface;
using velm::SurfaceAlpha;

// A host time: a position on the host's timeline in seconds. An invalid host
// time reads as a value that is not finite.
struct HostTime {
  double seconds = 0;
};

using ParameterID = std::uint32_t;

// The parameter flag bits the host takes, combined as an integer.
enum ParameterFlag : int {
  kParameterFlagNone = 0,
  kParameterFlagNotAnimatable = 1,
  kParameterFlagHidden = 2,
  kParameterFlagDisabled = 4,
};

// What a push button does when pressed; the host calls it as a control call.
using PushButtonAction = std::function<void()>;

// The names under which the host's services are asked for.
enum class Protocol {
  parameterCreation,         // FxParameterCreationAPI_v5
  parameterRetrieval,        // FxParameterRetrievalAPI_v6
  parameterSetting,          // FxParameterSettingAPI_v5
  timing,                    // FxTimingAPI_v5
  remoteWindow,              // FxRemoteWindowAPI_v2
  remoteWindowClosing,       // FxRemoteWindowAPI_v3
  customParameterAction,     // FxCustomParameterActionAPI_v4
};

class HostAPI {
 public:
  virtual ~HostAPI() = default;
};

// Creates the parameters of an instance. Creation order is the order the
// host shows them in; identifiers stay stable in saved projects. Each call
// reports whether the host accepted the parameter; the caller must look.
class ParameterCreationAPI : public HostAPI {
 public:
  static constexpr Protocol kProtocol = Protocol::parameterCreation;

  [[nodiscard]] virtual bool addStringParameter(std::string_view name, ParameterID id,
                                                std::string_view defaultValue, int flags) = 0;
  [[nodiscard]] virtual bool addPushButton(std::string_view name, ParameterID id, PushButtonAction action,
                                           int flags) = 0;
  [[nodiscard]] virtual bool addPopupMenu(std::string_view name, ParameterID id, int defaultValue,
                                          std::span<const std::string_view> entries, int flags) = 0;
  [[nodiscard]] virtual bool addFloatSlider(std::string_view name, ParameterID id, double defaultValue,
                                            double parameterMin, double parameterMax, double sliderMin,
                                            double sliderMax, double delta, int flags) = 0;
  [[nodiscard]] virtual bool addToggleButton(std::string_view name, ParameterID id, bool defaultValue,
                                             int flags) = 0;
};

// Reads parameter values. Every read answers a value or nothing (failure:
// unknown parameter, wrong kind, host error); the caller then uses its
// fallback. Text parameters are read without a time.
class ParameterRetrievalAPI : public HostAPI {
 public:
  static constexpr Protocol kProtocol = Protocol::parameterRetrieval;

  virtual std::optional<std::string> getStringParameterValue(ParameterID id) = 0;
  virtual std::optional<bool> getBoolValue(ParameterID id, HostTime time) = 0;
  virtual std::optional<int> getIntValue(ParameterID id, HostTime time) = 0;
  virtual std::optional<double> getFloatValue(ParameterID id, HostTime time) = 0;
};

// Stores values and flags; the host keeps them in the project.
class ParameterSettingAPI : public HostAPI {
 public:
  static constexpr Protocol kProtocol = Protocol::parameterSetting;

  // Each reports whether the host stored the value.
  [[nodiscard]] virtual bool setStringParameterValue(std::string_view value, ParameterID id) = 0;
  [[nodiscard]] virtual bool setBoolValue(bool value, ParameterID id, HostTime time) = 0;
  [[nodiscard]] virtual bool setParameterFlags(int flags, ParameterID id) = 0;
};

// The clip the effect sits on, in media times read as seconds. A time the host
// cannot give is not finite.
class TimingAPI : public HostAPI {
 public:
  static constexpr Protocol kProtocol = Protocol::timing;

  virtual HostTime startTimeForEffect() = 0;
  virtual HostTime durationTimeForEffect() = 0;
};

struct Size {
  double width = 0;
  double height = 0;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

class VelmRoutePackageDropView;

// The content view of a window the host opened for the plug-in. Its methods
// other than `runOnMainThread` are called on the host's main thread only.
class RemoteWindowView {
 public:
  virtual ~RemoteWindowView() = default;

  // Runs `work` on the host's main thread (later, or at once when already
  // there).
  virtual void runOnMainThread(std::function<void()> work) = 0;
  virtual void setResizesWithWindow(bool widthAndHeight) = 0;
  virtual void setFrame(Rect frame) = 0;
  // Removes every drop view the window holds.
  virtual void removeDropViews() = 0;
  // Shows `chooser` (toolkit-free behaviour) as a view with that frame.
  virtual void addDropView(std::shared_ptr<VelmRoutePackageDropView> chooser, Rect frame,
                                 bool resizesWithWindow) = 0;
};

// Opens a window for the plug-in. The reply may come on any thread, with a
// view to fill or with nothing.
class RemoteWindowAPI : public HostAPI {
 public:
  static constexpr Protocol kProtocol = Protocol::remoteWindow;

  virtual void remoteWindow(Size minimumSize, Size maximumSize,
                            std::function<void(std::shared_ptr<RemoteWindowView>)> reply) = 0;
};

class RemoteWindowClosingAPI : public HostAPI {
 public:
  static constexpr Protocol kProtocol = Protocol::remoteWindowClosing;

  virtual void closeRemoteWindow() = 0;
};

class TileableEffect;

// Brackets parameter changes the plug-in makes outside a host call (after a
// package is dropped on the chooser), so the host records them as one edit.
class CustomParameterActionAPI : public HostAPI {
 public:
  static constexpr Protocol kProtocol = Protocol::customParameterAction;

  virtual void startAction(TileableEffect& effect) = 0;
  virtual void endAction(TileableEffect& effect) = 0;
};

// The host's door to its services, one per instance. The generator keeps it
// weakly and asks again at every use.
class APIManager {
 public:
  virtual ~APIManager() = default;

  // The service for `protocol`, or nullptr when the host does not offer it.
  // The object lives as long as the manager.
  virtual HostAPI* apiForProtocol(Protocol protocol) = 0;

  template <class API>
  API* api() {
    return dynamic_cast<API*>(apiForProtocol(API::kProtocol));
  }
};

// Pixel rectangle in the host's convention: left and bottom inclusive, right
// and top exclusive.
struct PixelRect {
  int left = 0;
  int bottom = 0;
  int right = 0;
  int top = 0;

  bool operator==(const PixelRect&) const = default;
};

inline constexpr PixelRect kEmptyPixelRect{0, 0, 0, 0};

// The output image of one render call.
struct RenderImage {
  // The pixel memory (size, stride, four-character format code); absent when
  // the host gives none, and the render then draws nothing.
  OverlaySurface* ioSurface = nullptr;
  // Where the first memory row lies (bottom-left: rows run upwards).
  ImageOrigin imageOrigin = ImageOrigin::topLeft;
  PixelRect imagePixelBounds;
  // The 8-bit formats normally come out premultiplied. A host that composites
  // straight alpha (frei0r's hosts) asks for the drawn colours as they are.
  SurfaceAlpha alpha = SurfaceAlpha::premultiplied;
};

// Numbers in the host's properties dictionary.
struct PropertyValue {
  enum class Kind { boolean, integer } kind = Kind::boolean;
  bool boolean = false;
  std::int64_t integer = 0;

  bool operator==(const PropertyValue&) const = default;
};

struct Property {
  std::string_view key;
  PropertyValue value;
};

// The calls a host makes into a generator instance. The state blob is
// opaque to the host: it hands the bytes of `pluginState` for a frame back to
// `renderDestinationImage` for the same frame.
class TileableEffect {
 public:
  virtual ~TileableEffect() = default;

  // Stores the properties when a place for them is given; always succeeds.
  virtual Expected<void> properties(std::vector<Property>* properties) const = 0;
  virtual Expected<void> addParameters() = 0;
  virtual void pluginInstanceAddedToDocument() = 0;
  virtual Expected<void> parameterChanged(ParameterID id, HostTime time) = 0;

  // Builds the state of the frame at `time` and stores its bytes in `state`
  // when a place is given. Fails with the encoder's error.
  virtual Expected<void> pluginState(std::string* state, HostTime time,
                                     std::uint32_t quality) = 0;
  virtual Expected<PixelRect> destinationImageRect(const RenderImage& destination,
                                                   std::string_view state, HostTime time) = 0;
  virtual Expected<PixelRect> sourceTileRect(std::size_t sourceImageIndex,
                                             const PixelRect& destinationTile,
                                             const RenderImage& destination,
                                             std::string_view state, HostTime time) = 0;
  // Draws the frame; `state` absent means the host had no state for it.
  // Fails with a state-decoding error or an unsupported pixel format.
  virtual Expected<void> renderDestinationImage(RenderImage& destination,
                                                const std::string* state, HostTime time) = 0;

  virtual void chooseRoutePackage() = 0;
  virtual void clearRoutePackage() = 0;
};

}  // namespace velm::fxplug
