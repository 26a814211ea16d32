#pragma once
// The chooser window's drop target as toolkit-free behaviour: which texts and
// colours it shows for each drag event and what a drop does. A toolkit view
// forwards its drag events here, draws `borderColor` and the two labels, and
// repaints when `takeNeedsDisplay` says so. Runs on the main thread only.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "velm/package/expected.h"

namespace velm::fxplug {

// System colours by meaning; the toolkit picks the shades.
enum class SystemColor { secondaryLabel, separator, controlAccent, systemRed, systemGreen };

// One item of a drag: a location when it is a file URL.
struct DraggedItem {
  bool isFileURL = false;
  std::filesystem::path path;
};

// The package location of a drag: exactly one file URL, whose extension in
// lower case is "velmroute". Nothing for no item, several items or another
// extension.
std::optional<std::filesystem::path> packageURLOfDrag(std::span<const DraggedItem> items);

enum class DragOperation { none, copy };

// Layout of the drop view, in points.
struct DropViewLayout {
  static constexpr double kWidth = 460;
  static constexpr double kHeight = 220;
  static constexpr double kInstructionFontSize = 18;  // system font, semibold
  static constexpr int kMaximumLines = 2;             // both labels, word wrap
  static constexpr double kLabelInset = 24;           // from leading and trailing edges
  static constexpr double kInstructionCentreAboveMiddle = 18;
  static constexpr double kStatusGapBelowInstruction = 12;
  static constexpr double kFrameInset = 12;
  static constexpr double kFrameCornerRadius = 14;
  static constexpr double kFrameLineWidth = 2;
};

class VelmRoutePackageDropView {
 public:
  using SelectPackage = std::function<Expected<void>(const std::filesystem::path&)>;
  using Dismiss = std::function<void()>;

  // After a successful drop the toolkit view runs `dismiss` this long later
  // on the main thread, when the view still exists.
  static constexpr std::chrono::milliseconds kDismissDelay{600};

  static constexpr std::string_view kIdleInstruction = "Drop an .velmroute package here";
  static constexpr std::string_view kIdleStatus =
      "Drag the package from Finder to choose or replace the route.";
  static constexpr std::string_view kReleaseStatus = "Release to use this route package.";
  static constexpr std::string_view kRefusedStatus = "Drop one .velmroute package.";
  static constexpr std::string_view kSelectedInstruction = "Route package selected";
  static constexpr std::string_view kFailedInstruction = "Could not use that package";

  VelmRoutePackageDropView(SelectPackage selectPackage, Dismiss dismiss);

  DragOperation draggingEntered(std::span<const DraggedItem> items);
  void draggingExited();
  // True when the drop was accepted; `dismissPending` then tells the view to
  // schedule `dismiss`.
  bool performDragOperation(std::span<const DraggedItem> items);
  void dismiss();

  SystemColor borderColor() const { return borderColor_; }
  const std::string& instructionLabel() const { return instructionLabel_; }
  const std::string& statusLabel() const { return statusLabel_; }
  SystemColor statusColor() const { return statusColor_; }
  bool dismissPending() const { return dismissPending_; }
  // Whether the frame must be drawn again; reading clears it.
  bool takeNeedsDisplay();

 private:
  void showIdle();

  SystemColor borderColor_ = SystemColor::separator;
  SelectPackage selectPackage_;
  Dismiss dismiss_;
  std::string instructionLabel_;
  std::string statusLabel_;
  SystemColor statusColor_ = SystemColor::secondaryLabel;
  bool needsDisplay_ = false;
  bool dismissPending_ = false;
};

}  // namespace velm::fxplug
