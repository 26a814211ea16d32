#include "velm/frei0r/binding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "velm/package/numbers.h"
#include "velm/render/surface.h"

namespace velm::frei0r {
namespace {

using fxplug::ParameterID;

constexpr Frei0rParameter kParameters[] = {
    {"Saved Route Package Selection", ParameterType::string,
     "The route package: its absolute path, or the saved selection text", "", false,
     fxplug::kSavedRoutePackageSelection},
    {"Host Time Unit", ParameterType::string,
     "Seconds per unit of the host's frame time (1 for MLT, 0.001 for ffmpeg)", "1", false, 0},
    {"Route Timing", ParameterType::string, "Clip Duration or GPX Timestamps", "Clip Duration",
     false, fxplug::kRouteTiming},
    {"Timing Offset", ParameterType::string, "Seconds added to the route time (-86400 to 86400)",
     "0", false, fxplug::kTimingOffset},
    {"Clip Start", ParameterType::string, "Host time in seconds at which the clip starts", "0",
     false, 0},
    {"Clip Duration", ParameterType::string, "Length of the clip in seconds; 0 for none", "0",
     false, 0},
    {"Show Current Position", ParameterType::boolean, "Draw the current position", nullptr, true,
     fxplug::kShowCurrentPosition},
    {"Show Start and End Markers", ParameterType::boolean, "Draw the start and end markers",
     nullptr, true, fxplug::kShowStartAndEndMarkers},
    {"Map Background", ParameterType::boolean, "Draw the package's map under the route", nullptr,
     true, fxplug::kMapBackground},
    {"Map Appearance", ParameterType::string, "Light or Dark", "Light", false,
     fxplug::kMapAppearance},
    {"Map Position", ParameterType::string,
     "Top Left, Top Right, Bottom Left, Bottom Right or Center", "Top Right", false,
     fxplug::kMapPosition},
    {"Map Size", ParameterType::string, "Small, Medium or Large", "Medium", false,
     fxplug::kMapSize},
    {"Map Corners", ParameterType::string, "Square, Rounded or Very Rounded", "Rounded", false,
     fxplug::kMapCorners},
    {"Map Opacity", ParameterType::string, "50%, 75%, 90% or 100%", "90%", false,
     fxplug::kMapOpacity},
};
static_assert(std::size(kParameters) == kMapOpacityIndex + 1, "one entry per Frei0rParameterIndex");

constexpr int kOutsideMenu = -1;

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool validIndex(int index) { return index >= 0 && index < static_cast<int>(std::size(kParameters)); }

void clearFrame(std::uint32_t* out, unsigned width, unsigned height) {
  if (out) std::memset(out, 0, static_cast<std::size_t>(width) * height * 4);
}

}  // namespace

std::span<const Frei0rParameter> frei0rParameters() { return kParameters; }

std::optional<double> parseDecimal(std::string_view text) {
  return velm::parseDecimal(trimmed(text));
}

std::string selectionTextForGenerator(std::string_view text) {
  std::string selection(trimmed(text));
  if (selection.empty() || selection.front() == '/') return selection;
  const bool base64 = std::all_of(selection.begin(), selection.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
  });
  if (base64 && selection.size() % 4 >= 2) selection.append(4 - selection.size() % 4, '=');
  return selection;
}

int popupValueForText(ParameterID popup, std::string_view text) {
  text = trimmed(text);
  const fxplug::ParameterDefinition* definition = fxplug::parameterDefinition(popup);
  if (!definition || definition->kind != fxplug::ParameterKind::popup) return kOutsideMenu;
  for (std::size_t i = 0; i < definition->entries.size(); ++i) {
    std::string_view entry = definition->entries[i];
    if (equalsIgnoringCase(text, entry)) return static_cast<int>(i);
    if (popup == fxplug::kMapOpacity && entry.ends_with('%') &&
        equalsIgnoringCase(text, entry.substr(0, entry.size() - 1))) {
      return static_cast<int>(i);
    }
  }
  return kOutsideMenu;
}

Frei0rInstance::Frei0rInstance(unsigned width, unsigned height)
    : width_(width),
      height_(height),
      host_(std::make_shared<fxplug::MemoryHost>()),
      texts_(std::size(kParameters)) {
  plugin_ = fxplug::VelmWalkRouteOverlayPlugin::create(host_);
  (void)plugin_->addParameters();  // always succeeds
  host_->setClip(0, 0);
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    if (kParameters[i].type == ParameterType::string) texts_[i] = kParameters[i].defaultText;
  }
}

void Frei0rInstance::setParameter(int index, const void* value) {
  if (!validIndex(index) || !value) return;
  const Frei0rParameter& parameter = kParameters[static_cast<std::size_t>(index)];
  if (parameter.type == ParameterType::boolean) {
    const double number = *static_cast<const double*>(value);
    // frei0r cannot report a refused value; the generator keeps the previous one.
    (void)host_->setToggle(parameter.generatorParameter, number >= 0.5);
    return;
  }
  const char* text = *static_cast<const char* const*>(value);
  storeString(index, text ? std::string(text) : std::string());
}

void Frei0rInstance::storeString(int index, std::string text) {
  MutexLock held(lock_);
  std::string& stored = texts_[static_cast<std::size_t>(index)];
  // MLT sets every parameter before every frame: an unchanged text costs one
  // comparison.
  if (stored == text) return;
  stored = std::move(text);
  const ParameterID id = kParameters[static_cast<std::size_t>(index)].generatorParameter;
  // frei0r cannot report a refused value (every one here names a parameter
  // the generator created); the generator keeps the previous one.
  switch (index) {
    case kPackageSelectionIndex:
      (void)host_->setText(id, selectionTextForGenerator(stored));
      break;
    case kHostTimeUnitIndex: {
      const auto unit = parseDecimal(stored);
      timeUnit_ = unit && *unit > 0 ? *unit : 1;
      break;
    }
    case kTimingOffsetIndex:
      (void)host_->setFloat(id, parseDecimal(stored).value_or(0));
      break;
    case kClipStartIndex:
    case kClipDurationIndex: {
      const auto seconds = parseDecimal(stored);
      (index == kClipStartIndex ? clipStart_ : clipDuration_) = seconds.value_or(0);
      host_->setClip(clipStart_, clipDuration_);
      break;
    }
    default:
      (void)host_->setPopup(id, popupValueForText(id, stored));
      break;
  }
}

void Frei0rInstance::getParameter(int index, void* value) const {
  if (!validIndex(index) || !value) return;
  const Frei0rParameter& parameter = kParameters[static_cast<std::size_t>(index)];
  if (parameter.type == ParameterType::boolean) {
    const auto on = host_->toggle(parameter.generatorParameter);
    *static_cast<double*>(value) = on.value_or(parameter.defaultOn) ? 1.0 : 0.0;
    return;
  }
  MutexLock held(lock_);
  // frei0r hands out the instance's own copy; it stays valid until the
  // parameter is set again.
  *static_cast<const char**>(value) = texts_[static_cast<std::size_t>(index)].c_str();
}

void Frei0rInstance::update(double time, std::uint32_t* out) noexcept {
  if (!out) return;
  try {
    double unit = 1;
    {
      MutexLock held(lock_);
      unit = timeUnit_;
    }
    const fxplug::HostTime hostTime{time * unit};
    std::string state;
    if (!plugin_->pluginState(&state, hostTime, kFrei0rQuality)) {
      clearFrame(out, width_, height_);
      return;
    }
    MemorySurface surface(reinterpret_cast<std::uint8_t*>(out), static_cast<int>(width_),
                          static_cast<int>(height_), static_cast<std::size_t>(width_) * 4,
                          kSurfaceCodeRGBA);
    fxplug::RenderImage image;
    image.ioSurface = &surface;
    image.imageOrigin = ImageOrigin::topLeft;
    image.imagePixelBounds = {0, 0, static_cast<int>(width_), static_cast<int>(height_)};
    // Both frei0r hosts composite straight alpha.
    image.alpha = SurfaceAlpha::straight;
    if (!plugin_->renderDestinationImage(image, &state, hostTime)) {
      clearFrame(out, width_, height_);
    }
  } catch (...) {
    clearFrame(out, width_, height_);
  }
}

}  // namespace velm::frei0r
