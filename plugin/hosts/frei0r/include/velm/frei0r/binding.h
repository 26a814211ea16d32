#pragma once
// The overlay generator as a frei0r source (velm_route_overlay) and as a
// frei0r filter drawing over the incoming video (velm_route_overlay_filter):
// one instance of the generator per
// frei0r instance, driven through our host boundary by a memory host that
// holds the instance's parameters.
//
// frei0r knows only a few parameter types (bool, a double meant to lie in
// 0 ... 1, colour, position, string), so the binding exposes:
//   - the three toggles as bools (a value of 0.5 or more is on);
//   - every other value as a string: popups by their entry names, numbers as
//     decimal text in seconds. Strings keep the real values and ranges
//     (Timing Offset −86400 ... 86400 does not fit 0 ... 1), the hosts pass
//     them through untouched, and the installed metadata gives the editors
//     their ranges and menus.
// The table below is the frei0r face: index, name, type, default. ffmpeg sets
// parameters by position, MLT by index or name, so the most used come first.
//
//   0  "Saved Route Package Selection"  string  ""  (empty, an absolute path,
//                                                     or the Base64 text, whose
//                                                     "=" padding may be left
//                                                     out)
//   1  "Host Time Unit"                 string  "1" seconds per unit of the
//                                                   time f0r_update receives
//                                                   (MLT 1, ffmpeg 0.001)
//   2  "Route Timing"                   string  "Clip Duration" | "GPX Timestamps"
//   3  "Timing Offset"                  string  "0" seconds, −86400 ... 86400
//   4  "Clip Start"                     string  "0" seconds of host time at
//                                                   which the clip begins
//   5  "Clip Duration"                  string  "0" seconds; 0 means none
//   6  "Show Current Position"          bool    on
//   7  "Show Start and End Markers"     bool    on
//   8  "Map Background"                 bool    on
//   9  "Map Appearance"                 string  "Light" | "Dark"
//  10  "Map Position"                   string  "Top Right" (Top Left, Top
//                                                   Right, Bottom Left, Bottom
//                                                   Right, Center)
//  11  "Map Size"                       string  "Medium" (Small, Medium, Large)
//  12  "Map Corners"                    string  "Rounded" (Square, Rounded,
//                                                   Very Rounded)
//  13  "Map Opacity"                    string  "90%" (50%, 75%, 90%, 100%;
//                                                   the "%" may be left out)
//  14  "filename"                       string  ""  the package's path as the
//                                                   editors' file choosers give
//                                                   it (its folder or its
//                                                   manifest.json), used when 0
//                                                   is empty. MLT saves a path
//                                                   below the project's folder
//                                                   relative to it and turns a
//                                                   filter's "filename" (not a
//                                                   producer's) back into an
//                                                   absolute path against the
//                                                   project's root when the
//                                                   project is loaded.
//  15  "resource"                       string  ""  the same for a source: the
//                                                   path a producer's resource
//                                                   holds, used when 0 and 14
//                                                   are empty ("0", what
//                                                   Kdenlive saves for an empty
//                                                   hidden value, counts as
//                                                   empty for all three). MLT
//                                                   turns a producer's
//                                                   "resource" (not its
//                                                   "filename") back into an
//                                                   absolute path, and gives
//                                                   a producer without one the
//                                                   text "<producer>", which
//                                                   names no package.
//
// A selection that names no package that loads draws a notice with the
// "unavailable" status text in the frame instead of the overlay, and the
// instance writes one line to stderr the first time. A new selection is
// checked when it is set; one the instance found available before (it
// remembers a few) is checked again by the next frame.
//
// Entry names compare without regard to ASCII case or surrounding blanks. A
// text that names no entry, or a number that does not parse, reads as the
// parameter's default (for the popups through the generator's own fallback
// for a value outside the menu).
//
// How the hosts drive it (ffmpeg 5.1, MLT 7.12):
//   ffmpeg frei0r_src   parameters once, by position ("|"-separated, bools
//                       y/n); time in integer milliseconds, frame n at
//                       round(n × 1000 / rate): Host Time Unit 0.001. Rows
//                       are padded for widths that are not a multiple of 16,
//                       which frei0r cannot describe: such frames come out
//                       sheared.
//   MLT (melt)          parameters by index or name before every frame;
//                       time in seconds from the producer's in point,
//                       (position − in) / fps: Host Time Unit 1, Clip Start 0.
//                       String values are read as keyframe animations, so a
//                       "=" or ";" in them is taken apart (see
//                       selectionTextForGenerator). Setting the "threads"
//                       property makes MLT render a frame in horizontal
//                       slices of one instance, each slice as a frame of its
//                       own: leave it unset.
//
// Threading: frei0r calls one instance from one thread at a time (MLT with
// real_time=-N keeps one instance per worker thread). Setting a parameter
// only stores a value; nothing is loaded, because every frame goes through
// the process-wide caches of the generator. Different instances share only
// those caches.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velm/fxplug/plugin.h"
#include "velm/memory/memory_host.h"
#include "velm/package/thread_annotations.h"

namespace velm::frei0r {

// frei0r's parameter type codes.
enum class ParameterType : int { boolean = 0, number = 1, color = 2, position = 3, string = 4 };

enum Frei0rParameterIndex : int {
  kPackageSelectionIndex = 0,
  kHostTimeUnitIndex = 1,
  kRouteTimingIndex = 2,
  kTimingOffsetIndex = 3,
  kClipStartIndex = 4,
  kClipDurationIndex = 5,
  kShowCurrentPositionIndex = 6,
  kShowMarkersIndex = 7,
  kMapBackgroundIndex = 8,
  kMapAppearanceIndex = 9,
  kMapPositionIndex = 10,
  kMapSizeIndex = 11,
  kMapCornersIndex = 12,
  kMapOpacityIndex = 13,
  kPackagePathIndex = 14,
  kPackageResourceIndex = 15,
};

struct Frei0rParameter {
  const char* name;
  ParameterType type;
  const char* explanation;
  const char* defaultText;  // strings
  bool defaultOn;           // bools
  // The generator parameter the value sets; 0 for a value of the binding
  // (Host Time Unit, Clip Start, Clip Duration).
  fxplug::ParameterID generatorParameter;
};

// The frei0r face, one entry per index: the only list of the parameters,
// which everything sized or indexed by them derives from.
std::span<const Frei0rParameter> frei0rParameters();

// Which of the two modules an instance belongs to.
enum class ModuleKind { source, filter };

// The default text of the string parameter at `index` in that module: the
// filter, laid over the package's own video, follows the GPX timestamps from
// the package's video offset, so it lines up without a number typed in.
const char* defaultText(int index, ModuleKind kind);

// What the stderr line of an unavailable package starts with.
inline constexpr const char* kNoticeSource = "Velm Walk Route Overlay";

// The render quality the binding passes to the state step; frei0r has none.
inline constexpr std::uint32_t kFrei0rQuality = 0;

// Parsing of the string forms, shared with the tests.
// A decimal number as velm::parseDecimal reads it, after trimming blanks.
std::optional<double> parseDecimal(std::string_view text);
// The selection text as the generator reads it. MLT reads string values as
// keyframe animations, where "=" separates a time from a value, so a Base64
// selection text reaches the plug-in intact only without its "=" padding;
// the padding is put back here. Other texts pass unchanged (trimmed).
std::string selectionTextForGenerator(std::string_view text);
// The popup value for an entry name of that generator parameter; a value
// outside the menu (the generator then uses its default entry) when the
// text names none.
int popupValueForText(fxplug::ParameterID popup, std::string_view text);

class Frei0rInstance {
 public:
  Frei0rInstance(unsigned width, unsigned height, ModuleKind kind = ModuleKind::source);

  unsigned width() const { return width_; }
  unsigned height() const { return height_; }

  // frei0r's value forms: `value` points to a double for bools, to a
  // `const char*` for strings. Unknown indices are ignored.
  void setParameter(int index, const void* value);
  void getParameter(int index, void* value) const;

  // One frame at host time `time` (in host units) into `out`, width × height
  // RGBA pixels in straight alpha, rows top to bottom. A frame that cannot be
  // drawn comes out transparent.
  void update(double time, std::uint32_t* out) noexcept;
  // The same frame laid over `in` (width × height RGBA pixels in straight
  // alpha) into `out`, source-over; `in` and `out` may be the same buffer.
  // When the overlay cannot be drawn the incoming frame passes unchanged.
  void updateOver(double time, const std::uint32_t* in, std::uint32_t* out) noexcept;

  // The generator's host, for the tests.
  const fxplug::MemoryHost& host() const { return *host_; }

 private:
  void storeString(int index, std::string_view text);
  // The generator's selection from parameters 0 and 14.
  void updateSelection() VELM_REQUIRES(lock_);
  void checkAvailability() VELM_REQUIRES(lock_);
  bool showsNotice();
  // Draws the overlay into `out`; false when the frame cannot be drawn.
  bool draw(double time, std::uint32_t* out);

  unsigned width_;
  unsigned height_;
  std::shared_ptr<fxplug::MemoryHost> host_;
  std::shared_ptr<fxplug::VelmWalkRouteOverlayPlugin> plugin_;

  mutable Mutex lock_;
  // The string parameters as the host gave them, one per index of
  // frei0rParameters() (bools keep an empty text).
  std::vector<std::string> texts_ VELM_GUARDED_BY(lock_);
  // The toggles as the host last set them, one per index (nothing before the
  // first setting and for strings).
  std::vector<std::optional<bool>> toggles_ VELM_GUARDED_BY(lock_);
  double timeUnit_ VELM_GUARDED_BY(lock_) = 1;
  double clipStart_ VELM_GUARDED_BY(lock_) = 0;
  double clipDuration_ VELM_GUARDED_BY(lock_) = 0;
  // The selection the generator was given, and whether it names no package
  // that loads (then the frame shows the notice).
  std::string selection_ VELM_GUARDED_BY(lock_);
  bool unavailable_ VELM_GUARDED_BY(lock_) = false;
  // The selection is one found available before and has not been checked
  // since it was set again: the next frame checks it.
  bool recheck_ VELM_GUARDED_BY(lock_) = false;
  // The last few selections found available, oldest first.
  std::vector<std::string> confirmed_ VELM_GUARDED_BY(lock_);
  bool reported_ VELM_GUARDED_BY(lock_) = false;
};

// Lays `overlay` over `under` into `out` (`count` RGBA pixels each, straight
// alpha), source-over: alpha a = sa + da (1 − sa), colour
// (sc sa + dc da (1 − sa)) / a, in integers rounded to nearest. `out` may be
// either input.
void compositeOver(const std::uint32_t* overlay, const std::uint32_t* under, std::uint32_t* out,
                   std::size_t count) noexcept;

}  // namespace velm::frei0r
