/*
 * Checks how a list of dragged items becomes one chosen package, and how the drop view reports
 * each stage of a drag. The item filter is tested alone on a table. The view is then driven
 * through enter, exit, drop and dismiss calls, with lambdas recording what reaches its choose and
 * dismiss handlers. One view is reused across the steps of a test, so each step starts from the
 * state the previous one left.
 */
#include <gtest/gtest.h>

#include "velm/fxplug/drop_view.h"

namespace velm::fxplug {
namespace {

// The leading true marks the item as a file URL; the table below builds items with false to stand
// for other dragged content.
DraggedItem file(const char* path) { return DraggedItem{true, path}; }

TEST(PackageURLOfDrag, ExactlyOneFileURLWithTheExtensionInAnyCase) {
  struct Case {
    std::vector<DraggedItem> items;
    std::optional<std::filesystem::path> expected;
  };
  // Items that are not file URLs are skipped before counting, so a web item beside one package
  // still gives that package. A second file refuses the drag even when its extension differs.
  // "/w/velmroute" fails because the name has no extension, and a trailing slash comes back
  // unchanged.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{file("/w/Walk.velmroute")}, std::filesystem::path("/w/Walk.velmroute")},
      {{file("/w/Walk.VelmRoute/")}, std::filesystem::path("/w/Walk.VelmRoute/")},
      {{file("/w/Walk.gpx")}, std::nullopt},
      {{file("/w/velmroute")}, std::nullopt},
      {{file("/w/A.velmroute"), file("/w/B.velmroute")}, std::nullopt},
      {{file("/w/A.velmroute"), file("/w/B.txt")}, std::nullopt},
      {{DraggedItem{false, "/w/Web.velmroute"}}, std::nullopt},
      {{DraggedItem{false, "x"}, file("/w/A.velmroute")}, std::filesystem::path("/w/A.velmroute")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(packageURLOfDrag(c.items), c.expected)
        << (c.items.empty() ? "" : c.items.front().path.string());
  }
}

struct Labels {
  std::string_view instruction;
  std::string_view status;
  SystemColor statusColor;
  SystemColor border;
};

void expectLabels(const VelmRoutePackageDropView& view, const Labels& labels) {
  EXPECT_EQ(view.instructionLabel(), labels.instruction);
  EXPECT_EQ(view.statusLabel(), labels.status);
  EXPECT_EQ(view.statusColor(), labels.statusColor);
  EXPECT_EQ(view.borderColor(), labels.border);
}

constexpr Labels kIdle{"Drop an .velmroute package here",
                       "Drag the package from Finder to choose or replace the route.",
                       SystemColor::secondaryLabel, SystemColor::separator};

TEST(DropView, DragEventsFollowTheBehaviourTable) {
  std::vector<std::filesystem::path> selected;
  int dismissed = 0;
  VelmRoutePackageDropView view(
      [&](const std::filesystem::path& url) -> Expected<void> {
        selected.push_back(url);
        return {};
      },
      [&] { ++dismissed; });
  expectLabels(view, kIdle);
  EXPECT_FALSE(view.takeNeedsDisplay());

  const std::vector<DraggedItem> one{file("/w/Morning-Walk.VELMROUTE")};
  const std::vector<DraggedItem> two{file("/w/A.velmroute"), file("/w/B.velmroute")};

  EXPECT_EQ(view.draggingEntered(one), DragOperation::copy);
  expectLabels(view, {kIdle.instruction, "Release to use this route package.",
                      SystemColor::controlAccent, SystemColor::controlAccent});
  // Reading the flag also clears it: the false after the refused drag below follows a true read
  // with no other reset between.
  EXPECT_TRUE(view.takeNeedsDisplay());

  view.draggingExited();
  expectLabels(view, kIdle);
  EXPECT_TRUE(view.takeNeedsDisplay());

  // Refusing changes the status only; the frame keeps its colour.
  EXPECT_EQ(view.draggingEntered(two), DragOperation::none);
  expectLabels(view, {kIdle.instruction, "Drop one .velmroute package.", SystemColor::systemRed,
                      SystemColor::separator});
  EXPECT_FALSE(view.takeNeedsDisplay());

  EXPECT_FALSE(view.performDragOperation(two));
  expectLabels(view, {kIdle.instruction, "Drop one .velmroute package.", SystemColor::systemRed,
                      SystemColor::separator});
  EXPECT_TRUE(selected.empty());

  EXPECT_TRUE(view.performDragOperation(one));
  expectLabels(view, {"Route package selected", "Morning-Walk", SystemColor::systemGreen,
                      SystemColor::systemGreen});
  EXPECT_TRUE(view.takeNeedsDisplay());
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0], std::filesystem::path("/w/Morning-Walk.VELMROUTE"));
  // A successful drop leaves the dismissal pending and does not run the handler itself; the count
  // goes from 0 to 1 at the explicit dismiss(), so the test need not wait out the 600 ms.
  EXPECT_TRUE(view.dismissPending());
  EXPECT_EQ(dismissed, 0);
  view.dismiss();
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(VelmRoutePackageDropView::kDismissDelay, std::chrono::milliseconds(600));
}

TEST(DropView, FailedChoiceShowsTheErrorsDescription) {
  int dismissed = 0;
  VelmRoutePackageDropView view(
      [](const std::filesystem::path&) -> Expected<void> {
        // The message given here must reach the status label word for word, while the instruction
        // label carries the view's own wording. A failed choice leaves no dismissal pending.
        return Unexpected(Error{"Unsupported .velmroute schema version 4.", "VelmRouteLoad", 0});
      },
      [&] { ++dismissed; });
  const std::vector<DraggedItem> one{file("/w/Broken.velmroute")};
  EXPECT_FALSE(view.performDragOperation(one));
  expectLabels(view, {"Could not use that package", "Unsupported .velmroute schema version 4.",
                      SystemColor::systemRed, SystemColor::systemRed});
  EXPECT_TRUE(view.takeNeedsDisplay());
  EXPECT_FALSE(view.dismissPending());
  EXPECT_EQ(dismissed, 0);
}

}  // namespace
}  // namespace velm::fxplug
