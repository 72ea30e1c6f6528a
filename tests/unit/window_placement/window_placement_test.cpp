/*
 * Checks the window-placement functions every engine shares and the file they keep the place in.
 * restorable_frame accepts a saved frame only when it fits whole inside one work area;
 * start_frame_size and start_place choose the first frame's size and position, centring it on the
 * primary or first work area when the saved place is missing or no longer fits.
 * write_window_placement and read_window_placement carry the place through a text file of
 * key=value lines in the profile folder, and each file test gets a fresh temporary folder.
 */
#include "platform/window_placement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace quelo::platform {
namespace {

// Two monitors side by side; the left one loses 30 pixels at the top to a panel.
const std::vector<ScreenRect> kDesk = {{0, 30, 1280, 994}, {1280, 0, 1024, 768}};

// A saved frame and whether restorable_frame should give it back.
struct FitCase {
  const char* what;
  ScreenRect saved;
  bool restored;
};

class RestorableFrame : public testing::TestWithParam<FitCase> {};

TEST_P(RestorableFrame, RestoresOnlyAFrameThatFitsWholeOnOneWorkArea) {
  const FitCase& c = GetParam();
  // The window size passed is 362 by 665; a restored frame keeps the saved position with that
  // size.
  const auto frame = restorable_frame({.frame = c.saved, .monitor = "any"}, 362, 665, kDesk);
  ASSERT_EQ(frame.has_value(), c.restored) << c.what;
  if (c.restored) {
    EXPECT_EQ(*frame, (ScreenRect{c.saved.x, c.saved.y, 362, 665})) << c.what;
  }
}

// The first work area spans x 0 to 1280 and y 30 to 1024, the second x 1280 to 2304 and y 0 to
// 768. So x 918 plus 362 ends exactly at 1280 and fits, x 1943 ends at 2305, one past, and y 200
// plus 665 reaches 865, below 768.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestorableFrame,
    testing::Values(FitCase{"inside the first monitor", {100, 100, 362, 665}, true},
                    FitCase{"touching the first work area's edges", {918, 30, 362, 665}, true},
                    FitCase{"under the panel", {100, 10, 362, 665}, false},
                    FitCase{"one pixel past the right edge of the second", {1943, 50, 362, 665}, false},
                    FitCase{"inside the second monitor", {1300, 50, 362, 665}, true},
                    FitCase{"across both monitors", {1100, 100, 362, 665}, false},
                    FitCase{"taller than the second monitor allows", {1300, 200, 362, 665}, false},
                    FitCase{"on a monitor that is gone", {2400, 100, 362, 665}, false},
                    FitCase{"left of every monitor", {-200, 100, 362, 665}, false}));

// With no work areas nothing can fit.
TEST(RestorableFrame, NothingWithoutMonitors) {
  EXPECT_FALSE(restorable_frame({.frame = {0, 0, 10, 10}, .monitor = ""}, 10, 10, {}));
}

// Where a start shows the frame, the same on every engine: where it was left if it fits there whole, else
// centred on the primary work area (the first known one when the engine names none).
TEST(StartPlace, WhereItWasLeftElseCentredOnThePrimaryWorkArea) {
  // Centring 400 by 480 on the first area gives x (1280 - 400) / 2 = 440 and y (1024 - 480) / 2 =
  // 272; on the primary, x 1280 + 200 = 1480 and y 60. too_large ends at y 750, past the second
  // area's 600, so it is centred on the first at y (1024 - 700) / 2 = 162.
  const std::vector<ScreenRect> areas{{0, 0, 1280, 1024}, {1280, 0, 800, 600}};
  const WindowPlacement left_on_second{
      .frame = {1300, 50, 400, 500}, .monitor = "B", .inset_left = 0, .inset_top = 0};
  const WindowPlacement too_large{
      .frame = {1300, 50, 400, 700}, .monitor = "B", .inset_left = 0, .inset_top = 0};
  const std::optional<ScreenRect> primary = ScreenRect{1280, 0, 800, 600};
  struct Case {
    const char* what;
    std::optional<WindowPlacement> saved;
    std::optional<ScreenRect> primary;
    std::optional<ScreenRect> expected;
  };
  const Case cases[] = {
      {"where it was left", left_on_second, std::nullopt, ScreenRect{1300, 50, 400, 500}},
      {"nothing saved: centred on the first work area", std::nullopt, std::nullopt,
       ScreenRect{440, 272, 400, 480}},
      {"nothing saved: centred on the primary one", std::nullopt, primary, ScreenRect{1480, 60, 400, 480}},
      {"the saved place no longer fits: centred", too_large, std::nullopt, ScreenRect{440, 162, 400, 700}},
  };
  for (const Case& c : cases) {
    // The start size comes from the saved frame when there is one, so too_large is centred with
    // its own 400 by 700.
    const auto [width, height] = start_frame_size(c.saved, 400, 480);
    EXPECT_EQ(start_place(c.saved, width, height, areas, c.primary), c.expected) << c.what;
  }
  // No work area at all gives no place.
  EXPECT_EQ(start_place(std::nullopt, 400, 500, {}, std::nullopt), std::nullopt) << "no work area known";
  EXPECT_EQ(start_frame_size(std::nullopt, 400, 480), (std::pair{400, 480}));
  // With a saved place the height is the saved frame's 500, not the 480 asked for, while a width
  // larger than the saved one is taken as asked.
  EXPECT_EQ(start_frame_size(left_on_second, 400, 480), (std::pair{400, 500}))
      << "the decoration the last run measured";
  EXPECT_EQ(start_frame_size(left_on_second, 600, 480), (std::pair{600, 500}))
      << "a larger window than the last frame";
}

TEST(CentredFrame, CentresOnTheWorkAreaAndKeepsALargerFrameAtItsTopLeft) {
  // Centring halves the spare room, rounding down: (1024 - 362) / 2 = 331 and (768 - 665) / 2 =
  // 51; on the second area its origin is added, 1280 + 331 and 30 + 36. A frame taller than 600
  // keeps y at the area's top, 0, rather than going above it.
  EXPECT_EQ(centred_frame(362, 665, {0, 0, 1024, 768}), (ScreenRect{331, 51, 362, 665}));
  EXPECT_EQ(centred_frame(362, 665, {1280, 30, 1024, 738}), (ScreenRect{1611, 66, 362, 665}));
  EXPECT_EQ(centred_frame(362, 665, {0, 0, 800, 600}), (ScreenRect{219, 0, 362, 665}));
}

class PlacementFile : public testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the run's random seed and the test's name, so tests and runs do not
    // share one; removing it first clears what an interrupted run left.
    folder_ = std::filesystem::temp_directory_path() /
              ("quelo-placement-" + std::to_string(testing::UnitTest::GetInstance()->random_seed()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // The file sits in a profile folder that does not exist until something writes there.
  std::filesystem::path file() const { return folder_ / "profile" / "window-placement"; }
  std::filesystem::path folder_;
};

TEST_F(PlacementFile, WritesIntoAMissingProfileFolderAndReadsBackTheSamePlace) {
  // A negative x must come back as written, and the monitor name carries a newline into a
  // line-based file.
  const WindowPlacement placement{.frame = {-1200, 40, 362, 665}, .monitor = "Maker Model\nsecond line"};
  ASSERT_TRUE(write_window_placement(file(), placement));
  const auto read = read_window_placement(file());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->frame, placement.frame);
  // The newline comes back as a space.
  EXPECT_EQ(read->monitor, "Maker Model second line");
  // Writing leaves no file ending in .new beside the place.
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".new"));
}

// The decoration's inset comes back where an engine measured it; a file written without it (by the other
// engine, or an older version) reads as none, and a damaged inset leaves the place itself standing.
TEST_F(PlacementFile, TheDecorationInsetIsKeptWhereMeasured) {
  const WindowPlacement measured{
      .frame = {10, 20, 362, 665}, .monitor = "screen", .inset_left = 1, .inset_top = 20};
  ASSERT_TRUE(write_window_placement(file(), measured));
  // The whole placement compares equal, insets included.
  EXPECT_EQ(read_window_placement(file()), measured);

  const WindowPlacement unmeasured{.frame = {10, 20, 362, 665}, .monitor = "screen"};
  ASSERT_TRUE(write_window_placement(file(), unmeasured));
  EXPECT_EQ(read_window_placement(file()), unmeasured);

  // A file whose inset_left is not a number: the frame and inset_top are still read, and
  // inset_left falls back to 0.
  std::ofstream(file()) << "x=5\ny=6\nwidth=7\nheight=8\ninset_left=one\ninset_top=20\n";
  const auto read = read_window_placement(file());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->frame, (ScreenRect{5, 6, 7, 8}));
  EXPECT_EQ(read->inset_left, 0);
  EXPECT_EQ(read->inset_top, 20);
}

TEST_F(PlacementFile, ADamagedOrMissingFileIsNoPlace) {
  EXPECT_FALSE(read_window_placement(file()));
  // Each text lacks a field or has one that is not wholly a number above the limits: empty, no
  // height, a height of 0, an x of letters, digits followed by letters.
  for (const char* text : {"", "x=1\ny=2\nwidth=3\n", "x=1\ny=2\nwidth=3\nheight=0\n",
                           "x=a\ny=2\nwidth=3\nheight=4\n", "x=1\ny=2\nwidth=3\nheight=4abc\n"}) {
    // The first read ran before the folder existed, so it is created before each write.
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file()) << text;
    EXPECT_FALSE(read_window_placement(file())) << text;
  }
}

TEST_F(PlacementFile, UnknownLinesArePassedOver) {
  std::filesystem::create_directories(file().parent_path());
  // Keys the reader does not know, before and after the four it needs, are passed over.
  std::ofstream(file()) << "version=2\nx=5\ny=6\nwidth=7\nheight=8\nscale=2\n";
  const auto read = read_window_placement(file());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->frame, (ScreenRect{5, 6, 7, 8}));
}

}  // namespace
}  // namespace quelo::platform
