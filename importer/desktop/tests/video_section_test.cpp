/*
 * Checks how the importer view pairs a video with a loaded route, from a chosen movie file and
 * from a media library folder. The fixture replaces the dialogs with callbacks that answer from
 * its own members, so a test sets a path or fills the library and then clicks a button by its
 * text. A route is loaded first, because the expected offsets are measured from its start. Pairing
 * finishes later than the click, so tests wait for the status title to change before reading the
 * messages.
 */
#include <QAbstractButton>

#include <gtest/gtest.h>

#include "movie_files.h"
#include "qt_support.h"
#include "velm/desktop/importer_view.h"
#include "velm/desktop/library_picker.h"
#include "velm/testing/files.h"
#include "velm/testing/gpx.h"
#include "velm/testing/programs.h"
#include "velm/testing/temp_folder.h"

namespace velm {
namespace {

namespace fs = std::filesystem;
using desktop::testing::visibleTexts;
using desktop::testing::waitUntil;

// The callbacks capture this and read the members on each click, so answers can change during a
// test. An unset gpx or movie acts as a cancelled chooser.
struct VideoFixture {
  VideoFixture() {
    fs::create_directories(library());
    ImporterWindowServices services;
    services.chooseGPXFile = [this](QWidget*) { return gpx; };
    services.chooseVideoFile = [this](QWidget*) { return movie; };
    // Stands in for the picker dialog by scanning the folder afresh and taking the first video. An
    // empty library gives nullopt, the same answer as a cancelled dialog, while picked still
    // counts the call.
    services.pickLibraryVideo = [this](QWidget*) -> std::optional<desktop::LibraryChoice> {
      ++picked;
      const auto videos = desktop::scanMediaLibrary(library());
      if (videos.empty()) return std::nullopt;
      return desktop::LibraryChoice{videos.front().identifier, videos.front().contentTypes};
    };
    // Uses the same root as the scan above, since identifiers such as May/walk.mp4 are relative to
    // it.
    services.photosMetadataLoader = std::make_shared<PhotoLibraryVideoMetadataLoader>(library());
    view = std::make_unique<MacImporterView>(std::move(services));
    view->show();
  }
  fs::path library() const { return folder.path() / "Videos"; }
  // Stops at the first match, so buttons that the click may have deleted are not visited. A
  // missing button fails the test but does not end it.
  void click(const QString& text) {
    for (auto* b : view->findChildren<QAbstractButton*>())
      if (b->text() == text) return b->click();
    ADD_FAILURE() << "no button " << text.toStdString();
  }
  // A missing button counts as disabled.
  bool enabled(const QString& text) {
    for (auto* b : view->findChildren<QAbstractButton*>())
      if (b->text() == text) return b->isEnabled();
    return false;
  }
  void loadRoute() {
    gpx = folder.path() / "walk.gpx";
    velm::testing::writeFile(*gpx, velm::testing::gpxWithPoints(20));
    click("Import GPX");
  }
  bool shows(const QString& text) { return visibleTexts(*view).contains(text); }
  const std::string& status() { return view->viewModel().statusTitle(); }

  // Declared first so that it is destroyed last, after the view that uses files in it.
  velm::testing::TempFolder folder;
  std::optional<fs::path> gpx;
  std::optional<fs::path> movie;
  int picked = 0;
  std::unique_ptr<MacImporterView> view;
};

TEST(VideoSectionTest, PairsAMovieFileWithItsOffsetAndClearsIt) {
  VELM_REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
  VideoFixture f;
  EXPECT_TRUE(f.shows("Select a Photos video to pair it with the loaded route."));
  EXPECT_FALSE(f.enabled("Clear"));
  f.loadRoute();
  const fs::path movie = f.folder.path() / "walk.mov";
  velm::testing::MovieOptions options;
  options.seconds = 3;
  // Twelve seconds after the route's start at 10:00:00, which gives the offset 00:12 expected
  // below.
  options.creationTime = "2024-05-01T10:00:12Z";
  velm::testing::makeMovie(ffmpeg, movie, options);

  // A cancelled chooser is silent.
  f.click("Choose Video File");
  EXPECT_EQ(f.status(), "Route Loaded");

  f.movie = movie;
  f.click("Choose Video File");
  // Waits for any other title, not just the expected one, so a failed pairing ends the wait at
  // once and the next check prints its title.
  ASSERT_TRUE(waitUntil([&] { return f.status() != "Route Loaded"; }));
  EXPECT_EQ(f.status(), "Video File Paired");
  const QString message =
      "walk.mov will remain external to the package. Duration: 0:00:03. Embedded creation time gives a route offset "
      "of 00:12.";
  EXPECT_TRUE(f.shows(message)) << visibleTexts(*f.view).join("|").toStdString();
  EXPECT_TRUE(f.enabled("Clear"));

  f.click("Clear");
  EXPECT_EQ(f.status(), "Video Removed");
  EXPECT_TRUE(f.shows("The pending route package will not include a video reference."));
  EXPECT_TRUE(f.shows("Select a Photos video to pair it with the loaded route."));
  EXPECT_FALSE(f.enabled("Clear"));
}

TEST(VideoSectionTest, PairsALibraryVideoChosenInThePicker) {
  VELM_REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
  VideoFixture f;
  f.loadRoute();
  // An empty library offers nothing to choose.
  f.click("Choose Photos Video");
  // The status alone would not show that the picker was asked, since an empty answer leaves it
  // unchanged.
  EXPECT_EQ(f.picked, 1);
  EXPECT_EQ(f.status(), "Route Loaded");

  velm::testing::MovieOptions options;
  options.creationTime = "2024-05-01T10:01:05Z";
  fs::create_directories(f.library() / "May");
  velm::testing::makeMovie(ffmpeg, f.library() / "May" / "walk.mp4", options);
  // A file that is not a video must be left out of the scan, which therefore still finds one
  // entry.
  velm::testing::writeFile(f.library() / "notes.txt", std::string("not a video"));
  const auto videos = desktop::scanMediaLibrary(f.library());
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(videos.front().identifier, "May/walk.mp4");
  ASSERT_TRUE(videos.front().metadata);
  EXPECT_NEAR(videos.front().metadata->duration, 2, 0.5);

  f.click("Choose Photos Video");
  ASSERT_TRUE(waitUntil([&] { return f.status() == "Photos Video Paired"; }));
  // The display name is taken from the view model, so the test does not fix its format, only the
  // sentence around it.
  const QString name = QString::fromStdString(
      f.view->viewModel().photosDisplayName(*f.view->viewModel().selectedPhotosVideoReference()));
  EXPECT_TRUE(f.shows(name + " will be referenced in the next .velmroute package. Estimated route offset: 01:05."))
      << visibleTexts(*f.view).join("|").toStdString();
}

}  // namespace
}  // namespace velm
