#include "velm/frei0r/binding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "notice.h"
#include "velm/fxplug/plugin.h"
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
    {"filename", ParameterType::string,
     "The route package as an editor's file chooser stores it: the path of its .velmroute folder "
     "or of the manifest.json inside; used when there is no saved selection",
     "", false, 0},
    {"resource", ParameterType::string,
     "The route package as a source's resource: the path of its .velmroute folder or of the "
     "manifest.json inside; used when there is no saved selection and no filename",
     "", false, 0},
};
static_assert(std::size(kParameters) == kPackageResourceIndex + 1,
              "one entry per Frei0rParameterIndex");

// What MLT gives a producer's resource when nothing names one.
constexpr std::string_view kNoProducerResource = "<producer>";

constexpr int kOutsideMenu = -1;

// How many selections an instance remembers as found available.
constexpr std::size_t kConfirmedSelections = 8;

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

const char* defaultText(int index, ModuleKind kind) {
  if (!validIndex(index)) return nullptr;
  if (kind == ModuleKind::filter && index == kRouteTimingIndex) return "GPX Timestamps";
  return kParameters[static_cast<std::size_t>(index)].defaultText;
}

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

Frei0rInstance::Frei0rInstance(unsigned width, unsigned height, ModuleKind kind)
    : width_(width),
      height_(height),
      host_(std::make_shared<fxplug::MemoryHost>()),
      texts_(std::size(kParameters)),
      toggles_(std::size(kParameters)) {
  plugin_ = fxplug::VelmWalkRouteOverlayPlugin::create(host_);
  (void)plugin_->addParameters();  // always succeeds
  host_->setClip(0, 0);
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    if (kParameters[i].type == ParameterType::string) texts_[i] = kParameters[i].defaultText;
  }
  // The generator starts from its own defaults; a module default of its own
  // is set through it like a host's value.
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    const char* text = defaultText(static_cast<int>(i), kind);
    if (text && texts_[i] != text) storeString(static_cast<int>(i), text);
  }
}

void Frei0rInstance::setParameter(int index, const void* value) {
  if (!validIndex(index) || !value) return;
  const Frei0rParameter& parameter = kParameters[static_cast<std::size_t>(index)];
  if (parameter.type == ParameterType::boolean) {
    const bool on = *static_cast<const double*>(value) >= 0.5;
    {
      // MLT sets every parameter before every frame: an unchanged toggle
      // costs one comparison. Only this binding sets the host's toggles.
      MutexLock held(lock_);
      std::optional<bool>& given = toggles_[static_cast<std::size_t>(index)];
      if (given == on) return;
      given = on;
    }
    // frei0r cannot report a refused value; the generator keeps the previous one.
    (void)host_->setToggle(parameter.generatorParameter, on);
    return;
  }
  const char* text = *static_cast<const char* const*>(value);
  storeString(index, text ? std::string_view(text) : std::string_view());
}

void Frei0rInstance::storeString(int index, std::string_view text) {
  MutexLock held(lock_);
  std::string& stored = texts_[static_cast<std::size_t>(index)];
  // MLT sets every parameter before every frame: an unchanged text costs one
  // comparison and no copy.
  if (stored == text) return;
  stored.assign(text);
  const ParameterID id = kParameters[static_cast<std::size_t>(index)].generatorParameter;
  // frei0r cannot report a refused value (every one here names a parameter
  // the generator created); the generator keeps the previous one.
  switch (index) {
    case kPackageSelectionIndex:
    case kPackagePathIndex:
    case kPackageResourceIndex:
      updateSelection();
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

void Frei0rInstance::updateSelection() {
  // Kdenlive stores a hidden parameter whose default is empty as "0" (the
  // selection, and a generator's filename), which names no package either.
  auto given = [this](int index) {
    const std::string_view text = trimmed(texts_[static_cast<std::size_t>(index)]);
    return text == "0" ? std::string_view() : text;
  };
  const std::string_view resource = given(kPackageResourceIndex);
  std::string_view chosen = given(kPackageSelectionIndex);
  if (chosen.empty()) chosen = given(kPackagePathIndex);
  if (chosen.empty() && resource != kNoProducerResource) chosen = resource;
  std::string selection = selectionTextForGenerator(chosen);
  if (selection == selection_) return;
  selection_ = std::move(selection);
  (void)host_->setText(fxplug::kSavedRoutePackageSelection, selection_);
  // A selection this instance found available before (an editor switching
  // between a few packages) is checked again by the next frame, so setting
  // it costs no file reads; a new one is checked now.
  if (std::find(confirmed_.begin(), confirmed_.end(), selection_) != confirmed_.end()) {
    unavailable_ = false;
    recheck_ = true;
    return;
  }
  checkAvailability();
}

void Frei0rInstance::checkAvailability() {
  recheck_ = false;
  unavailable_ = !selection_.empty() && !fxplug::selectionIsConfirmed(selection_);
  if (!unavailable_ && !selection_.empty() &&
      std::find(confirmed_.begin(), confirmed_.end(), selection_) == confirmed_.end()) {
    if (confirmed_.size() == kConfirmedSelections) confirmed_.erase(confirmed_.begin());
    confirmed_.push_back(selection_);
  }
  if (unavailable_ && !reported_) {
    reported_ = true;
    // The one message of an instance whose package cannot be found; hosts
    // show a frei0r module's stderr in their logs.
    std::fprintf(stderr, "%s: %.*s (%s)\n", kNoticeSource,
                 static_cast<int>(fxplug::kUnavailablePackageText.size()),
                 fxplug::kUnavailablePackageText.data(), selection_.c_str());
  }
}

bool Frei0rInstance::showsNotice() {
  MutexLock held(lock_);
  // A package put back in place shows again without a new selection.
  if (unavailable_ || recheck_) checkAvailability();
  return unavailable_;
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

bool Frei0rInstance::draw(double time, std::uint32_t* out) {
  if (showsNotice()) {
    drawNotice(out, width_, height_, fxplug::kUnavailablePackageText);
    return true;
  }
  double unit = 1;
  {
    MutexLock held(lock_);
    unit = timeUnit_;
  }
  const fxplug::HostTime hostTime{time * unit};
  std::string state;
  if (!plugin_->pluginState(&state, hostTime, kFrei0rQuality)) return false;
  MemorySurface surface(reinterpret_cast<std::uint8_t*>(out), static_cast<int>(width_),
                        static_cast<int>(height_), static_cast<std::size_t>(width_) * 4,
                        kSurfaceCodeRGBA);
  fxplug::RenderImage image;
  image.ioSurface = &surface;
  image.imageOrigin = ImageOrigin::topLeft;
  image.imagePixelBounds = {0, 0, static_cast<int>(width_), static_cast<int>(height_)};
  // Both frei0r hosts composite straight alpha.
  image.alpha = SurfaceAlpha::straight;
  return plugin_->renderDestinationImage(image, &state, hostTime).has_value();
}

void Frei0rInstance::update(double time, std::uint32_t* out) noexcept {
  if (!out) return;
  try {
    if (draw(time, out)) return;
  } catch (...) {
  }
  clearFrame(out, width_, height_);
}

void Frei0rInstance::updateOver(double time, const std::uint32_t* in,
                                std::uint32_t* out) noexcept {
  if (!out) return;
  const std::size_t count = static_cast<std::size_t>(width_) * height_;
  try {
    // MLT may call one filter instance from several frame threads at once,
    // so the overlay is drawn into a buffer of the calling thread.
    thread_local std::vector<std::uint32_t> overlay;
    overlay.resize(count);
    if (draw(time, overlay.data())) {
      if (in) {
        compositeOver(overlay.data(), in, out, count);
      } else {
        std::memcpy(out, overlay.data(), count * 4);
      }
      return;
    }
  } catch (...) {
  }
  if (!in) {
    clearFrame(out, width_, height_);
  } else if (in != out) {
    std::memcpy(out, in, count * 4);
  }
}

void compositeOver(const std::uint32_t* overlay, const std::uint32_t* under, std::uint32_t* out,
                   std::size_t count) noexcept {
  const auto* source = reinterpret_cast<const std::uint8_t*>(overlay);
  const auto* destination = reinterpret_cast<const std::uint8_t*>(under);
  auto* result = reinterpret_cast<std::uint8_t*>(out);
  for (std::size_t i = 0; i < count * 4; i += 4) {
    const std::uint32_t sa = source[i + 3];
    const std::uint32_t da = destination[i + 3];
    // Weights in 255² units: the source's alpha, and what shows through it.
    const std::uint32_t sourceWeight = sa * 255;
    const std::uint32_t underWeight = da * (255 - sa);
    const std::uint32_t total = sourceWeight + underWeight;
    std::uint8_t pixel[4] = {0, 0, 0, 0};
    if (total != 0) {
      for (int c = 0; c < 3; ++c) {
        pixel[c] = static_cast<std::uint8_t>(
            (source[i + c] * sourceWeight + destination[i + c] * underWeight + total / 2) / total);
      }
      pixel[3] = static_cast<std::uint8_t>((total + 127) / 255);
    }
    std::memcpy(result + i, pixel, 4);
  }
}

}  // namespace velm::frei0r
