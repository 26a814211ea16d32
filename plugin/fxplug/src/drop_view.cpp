/*
 * Accepts a drag that holds exactly one package directory and shows the user how the drag stands.
 * Entering, leaving and dropping rewrite the labels and colours, while a separate flag tells the
 * window when to redraw. A drop passes the location to the selection callback; only success marks
 * the view for dismissal, and dismiss() then clears that mark and runs the second callback.
 */
#include "velm/fxplug/drop_view.h"

#include <algorithm>
#include <cctype>

namespace velm::fxplug {

std::optional<std::filesystem::path> packageURLOfDrag(std::span<const DraggedItem> items) {
  std::optional<std::filesystem::path> only;
  std::size_t fileURLs = 0;
  for (const auto& item : items) {
    if (!item.isFileURL) continue;
    ++fileURLs;
    only = item.path;
  }
  // Items that are not file URLs do not count: one package plus a text snippet passes, two files
  // do not. Past this test `only` holds a value.
  if (fileURLs != 1) return std::nullopt;
  // A path ending in "/" has no file name and so no extension; "/a/Trip.velmroute/" has to lose
  // its slash before the comparison. The caller still gets the path as dragged.
  std::string text = only->string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::string extension = std::filesystem::path(text).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension != ".velmroute") return std::nullopt;
  return only;
}

VelmRoutePackageDropView::VelmRoutePackageDropView(SelectPackage selectPackage, Dismiss dismiss)
    : selectPackage_(std::move(selectPackage)), dismiss_(std::move(dismiss)) {
  showIdle();
  // showIdle() requests a redraw, which a view not yet shown does not need.
  needsDisplay_ = false;
}

void VelmRoutePackageDropView::showIdle() {
  instructionLabel_ = kIdleInstruction;
  statusLabel_ = kIdleStatus;
  statusColor_ = SystemColor::secondaryLabel;
  borderColor_ = SystemColor::separator;
  needsDisplay_ = true;
}

DragOperation VelmRoutePackageDropView::draggingEntered(std::span<const DraggedItem> items) {
  if (packageURLOfDrag(items)) {
    statusLabel_ = kReleaseStatus;
    statusColor_ = SystemColor::controlAccent;
    borderColor_ = SystemColor::controlAccent;
    needsDisplay_ = true;
    return DragOperation::copy;
  }
  statusLabel_ = kRefusedStatus;
  statusColor_ = SystemColor::systemRed;
  return DragOperation::none;
}

void VelmRoutePackageDropView::draggingExited() { showIdle(); }

bool VelmRoutePackageDropView::performDragOperation(std::span<const DraggedItem> items) {
  auto url = packageURLOfDrag(items);
  if (!url) return false;
  // Without a callback the drop counts as accepted.
  auto chosen = selectPackage_ ? selectPackage_(*url) : Expected<void>();
  if (chosen) {
    std::string text = url->string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    instructionLabel_ = kSelectedInstruction;
    statusLabel_ = std::filesystem::path(text).stem().string();
    statusColor_ = SystemColor::systemGreen;
    borderColor_ = SystemColor::systemGreen;
    needsDisplay_ = true;
    dismissPending_ = true;
    return true;
  }
  instructionLabel_ = kFailedInstruction;
  statusLabel_ = chosen.error().message;
  statusColor_ = SystemColor::systemRed;
  borderColor_ = SystemColor::systemRed;
  needsDisplay_ = true;
  return false;
}

void VelmRoutePackageDropView::dismiss() {
  dismissPending_ = false;
  if (dismiss_) dismiss_();
}

bool VelmRoutePackageDropView::takeNeedsDisplay() {
  const bool needed = needsDisplay_;
  needsDisplay_ = false;
  return needed;
}

}  // namespace velm::fxplug
