// The built viewer in a real window: real freeglut, Mesa's software OpenGL, a virtual X server.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>

#include "archive_writer.h"
#include "display_harness.h"
#include "viewer_session.h"

namespace {

using window::Box;
using xdrive::Rgb;

constexpr int STRIP_FLOAT = 0x98;
constexpr int STRIP_SHORT = 0x99;
using window::POSITION_AND_COLOR;
using window::quad;

// Each inner list is one model of one mesh whose display list holds those strips.
kzrw::Bytes archiveOf(const std::vector<std::vector<kzrw::Bytes>>& models) {
  std::vector<kzrw::Bytes> built;
  for (const auto& strips : models) {
    built.push_back(kzrw::model({kzrw::mesh(POSITION_AND_COLOR, kzrw::displayList(strips))}));
  }
  return kzrw::archive(built);
}

std::string writeArchive(const std::string& name, const kzrw::Bytes& bytes) {
  std::string path = harness::tempPath(name);
  kzrw::writeFile(path, bytes);
  return path;
}

// A flat picture: black with `box` in `color`.
xdrive::Picture boxPicture(Box box, Rgb color) {
  xdrive::Picture picture = window::blackPicture();
  window::paint(picture, box, color);
  return picture;
}

class ViewerWindow : public testing::Test {
 protected:
  void TearDown() override {
    // Every run ends as a user ends it, and must end cleanly: a sanitizer report at exit
    // shows here too.
    EXPECT_TRUE(window::closeWindow(viewer)) << "closing the window did not end the viewer";
    EXPECT_TRUE(WIFEXITED(viewer.status) && WEXITSTATUS(viewer.status) == 0)
        << "viewer status " << viewer.status << ", stderr:\n"
        << viewer.err;
  }

  window::Viewer viewer;
};

TEST_F(ViewerWindow, OpensOnlyAfterThePathAtTheOriginWithOneUnitPerPixel) {
  ASSERT_TRUE(window::launch(viewer));
  EXPECT_TRUE(window::noWindowFor(std::chrono::milliseconds(300)));
  std::string path =
      writeArchive("square.kzr", archiveOf({{quad({-64, -64, 64, 64}, {0x30, 0xC0, 0x90})}}));
  ASSERT_TRUE(window::enterPath(viewer, path));

  xdrive::Geometry geometry = xdrive::geometryOf(window::sharedDisplay(), viewer.window);
  EXPECT_EQ(geometry.x, 0);
  EXPECT_EQ(geometry.y, 0);
  EXPECT_EQ(geometry.width, 256);
  EXPECT_EQ(geometry.height, 256);
  // Exactly the centre 128 by 128 pixels, over the black the new window starts with.
  xdrive::Picture expected = window::blackPicture();
  for (int y = 64; y < 192; ++y) {
    for (int x = 64; x < 192; ++x) expected.at(x, y) = {0x30, 0xC0, 0x90};
  }
  EXPECT_TRUE(window::showsPicture(viewer, expected));
}

TEST_F(ViewerWindow, ColoursArriveAsGivenAndTranslucentStripsBlend) {
  // Every channel distinct, so a swapped or dropped channel shows; both vertex encodings.
  Rgb floatColor{0x12, 0x9A, 0xF3}, shortColor{0xE1, 0x47, 0x08};
  Rgb base{0x20, 0x40, 0xC0}, glaze{0xF0, 0xA0, 0x10};
  Box floatBox{-100, 20, -20, 100}, shortBox{20, 20, 100, 100};
  Box baseBox{-100, -100, 0, -20}, glazeBox{-50, -90, 60, -30};
  std::string path = writeArchive(
      "colours.kzr",
      archiveOf({{quad(floatBox, floatColor), quad(shortBox, shortColor, 255, 0, STRIP_SHORT),
                  quad(baseBox, base), quad(glazeBox, glaze, 0x80)}}));
  ASSERT_TRUE(window::start(viewer, path));
  // GLUT may draw the first picture more than once, and each draw adds to the translucent
  // strip: a key gives one picture over black.
  window::type(viewer, " ");

  xdrive::Picture expected = window::blackPicture();
  window::paint(expected, floatBox, floatColor);
  window::paint(expected, shortBox, shortColor);
  window::paint(expected, baseBox, base);
  window::paint(expected, glazeBox, window::blend(glaze, 0x80, {}));
  window::paint(expected, {-50, -90, 0, -30}, window::blend(glaze, 0x80, base));
  EXPECT_TRUE(window::showsPicture(viewer, expected, 2));
}

TEST_F(ViewerWindow, WhatIsDrawnLaterLiesOnTopWhateverItsDepth) {
  // Each later strip lies farther from the viewer, so a depth test would hide it.
  Box first{-80, -80, 40, 40}, second{-40, -40, 80, 80}, third{-20, -100, 20, 100};
  Rgb red{0xD0, 0x10, 0x10}, green{0x10, 0xD0, 0x10}, blue{0x10, 0x10, 0xD0};
  std::string path = writeArchive(
      "order.kzr", archiveOf({{quad(first, red, 255, 100), quad(second, green, 255, -100)},
                              {quad(third, blue, 255, -200)}}));
  ASSERT_TRUE(window::start(viewer, path));

  xdrive::Picture expected = boxPicture(first, red);
  window::paint(expected, second, green);
  window::paint(expected, third, blue);
  EXPECT_TRUE(window::showsPicture(viewer, expected));
}

TEST_F(ViewerWindow, LetterKeysMoveAndScaleThePictureStepByStep) {
  // Edges a quarter unit off the pixel grid, so no step puts one on a pixel centre.
  Box box{-40.75f, -23.75f, 24.25f, 40.25f};
  Rgb color{0xC8, 0x64, 0x32};
  ASSERT_TRUE(window::start(viewer, writeArchive("steps.kzr", archiveOf({{quad(box, color)}}))));
  ASSERT_TRUE(window::showsPicture(viewer, boxPicture(box, color)));

  Box half = window::scaled(box, 0.5f);
  // Each step changes the picture, so seeing the expected one proves the keys were handled.
  struct Step {
    std::string keys;
    Box shows;
  } steps[] = {
      {"j", window::shifted(box, 5, 0)},
      {"i", window::shifted(box, 5, 5)},
      {"lk", box},
      {"f", half},                            // about the window centre
      {"j", window::shifted(half, 2.5f, 0)},  // the earlier scaling scales the move
      {std::string(24, 'q') + "l", half},     // a full turn brings the picture back
      {"h", box},
  };
  for (const Step& step : steps) {
    window::type(viewer, step.keys);
    ASSERT_TRUE(window::showsPicture(viewer, boxPicture(step.shows, color)))
        << "after " << step.keys;
  }
}

TEST_F(ViewerWindow, TurningThenMovingDiffersFromMovingThenTurning) {
  // The right edge is chosen so that a pixel centre lies between its two end positions.
  Box box{-40, -30, 57.55f, 30};
  Rgb color{0x40, 0xB0, 0xE0};
  const float c = static_cast<float>(std::cos(15 * 3.14159265358979 / 180));
  ASSERT_TRUE(window::start(viewer, writeArchive("order.kzr", archiveOf({{quad(box, color)}}))));
  ASSERT_TRUE(window::showsPicture(viewer, boxPicture(box, color)));

  // The newest step acts first on the archive: "d" "j" turns the moved archive, "j" "d" moves
  // the turned one; turning about y narrows x by cos 15 degrees.
  xdrive::Picture turnedMove =
      boxPicture({(box.left + 5) * c, box.bottom, (box.right + 5) * c, box.top}, color);
  xdrive::Picture movedTurn =
      boxPicture({box.left * c + 5, box.bottom, box.right * c + 5, box.top}, color);
  ASSERT_NE(turnedMove.pixels, movedTurn.pixels) << "the box cannot tell the orders apart";

  window::type(viewer, "dj");
  ASSERT_TRUE(window::showsPicture(viewer, turnedMove));
  window::type(viewer, "la");  // undoes both, newest first
  ASSERT_TRUE(window::showsPicture(viewer, boxPicture(box, color)));
  window::type(viewer, "jd");
  EXPECT_TRUE(window::showsPicture(viewer, movedTurn));
}

TEST_F(ViewerWindow, OtherCharacterKeysClearAndRedrawTheSameViewArrowKeysDoNothing) {
  // A translucent strip shows every redraw that is not preceded by a clear: uncovering the
  // window redraws it over its last picture, so the strip grows one layer more opaque.
  Box box{-90, -10, 30, 70};
  Rgb color{200, 100, 50};
  ASSERT_TRUE(
      window::start(viewer, writeArchive("layers.kzr", archiveOf({{quad(box, color, 0x80)}}))));
  auto layers = [&](int count, float dx = 0) {
    Rgb shown{};
    for (int i = 0; i < count; ++i) shown = window::blend(color, 0x80, shown);
    return boxPicture(window::shifted(box, dx, 0), shown);
  };
  auto uncover = [&] {
    xdrive::coverAndUncover(window::sharedDisplay(), {0, 0, 256, 256}, {255, 255, 255});
  };
  // GLUT may draw the first picture more than once. Pictures that no earlier state shows mark
  // the moment after all those draws: a move, then its undo.
  window::type(viewer, "j");
  ASSERT_TRUE(window::showsPicture(viewer, layers(1, 5), 2));
  window::type(viewer, "l");
  ASSERT_TRUE(window::showsPicture(viewer, layers(1), 2));
  uncover();
  ASSERT_TRUE(window::showsPicture(viewer, layers(2), 2));

  window::type(viewer, " ");
  ASSERT_TRUE(window::showsPicture(viewer, layers(1), 2)) << "space";
  uncover();
  ASSERT_TRUE(window::showsPicture(viewer, layers(2), 2));
  window::type(viewer, "S");
  ASSERT_TRUE(window::showsPicture(viewer, layers(1), 2)) << "S";

  // The arrow neither clears nor redraws: the picture stays, and the next uncovering adds one
  // layer to it. It is watched on its own first, as GLUT merges redraws asked for together.
  uncover();
  ASSERT_TRUE(window::showsPicture(viewer, layers(2), 2));
  window::typeKeysym(viewer, XK_Left);
  EXPECT_TRUE(window::keepsPicture(viewer, layers(2), std::chrono::milliseconds(300), 2));
  uncover();
  EXPECT_TRUE(window::showsPicture(viewer, layers(3), 2)) << "left arrow";
}

TEST_F(ViewerWindow, ReadsTheArchiveAgainOnEveryRedraw) {
  Box before{-100, -100, -20, -20}, after{20, 20, 100, 100};
  Rgb red{0xE0, 0x20, 0x20}, blue{0x20, 0x20, 0xE0};
  std::string path = writeArchive("live.kzr", archiveOf({{quad(before, red)}}));
  ASSERT_TRUE(window::start(viewer, path));
  ASSERT_TRUE(window::showsPicture(viewer, boxPicture(before, red)));

  kzrw::writeFile(path, archiveOf({{quad(after, blue)}}));
  window::type(viewer, " ");
  ASSERT_TRUE(window::showsPicture(viewer, boxPicture(after, blue)));
  // A file that goes away while the window is open leaves it black, and the viewer running.
  std::remove(path.c_str());
  window::type(viewer, " ");
  EXPECT_TRUE(window::showsPicture(viewer, window::blackPicture()));
  EXPECT_TRUE(window::isRunning(viewer));
}

// A path that names no archive opens a black window that still answers keys and closes.
class UnreadablePath : public ViewerWindow, public testing::WithParamInterface<std::string> {};

TEST_P(UnreadablePath, OpensABlackWindowThatAnswersKeysUntilClosed) {
  std::string path = harness::tempPath(GetParam());
  if (GetParam() == "folder") std::filesystem::create_directories(path);
  if (GetParam() == "empty.kzr") kzrw::writeFile(path, {});
  // No writer ever opens it: an open that waited for one would hold the viewer for good.
  if (GetParam() == "pipe.kzr") {
    std::remove(path.c_str());  // left by an earlier repeat
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
  }
  ASSERT_TRUE(window::start(viewer, path));
  ASSERT_TRUE(window::showsPicture(viewer, window::blackPicture()));

  // Nothing is drawn, so an uncovered window keeps what covered it until a key clears it.
  xdrive::coverAndUncover(window::sharedDisplay(), {0, 0, 256, 256}, {255, 255, 255});
  ASSERT_TRUE(window::showsPicture(viewer, xdrive::filledPicture(256, 256, {255, 255, 255})));
  window::type(viewer, "jfq");
  EXPECT_TRUE(window::showsPicture(viewer, window::blackPicture()));
  EXPECT_TRUE(window::isRunning(viewer));
  // Closing it ends the process: the fixture's teardown checks that.
}

// Named by their kind; the brace list stays outside the macro, whose arguments split at commas.
std::string kindOfPath(const testing::TestParamInfo<std::string>& info) {
  const char* kinds[] = {"Missing", "Directory", "Empty", "Fifo"};
  return kinds[info.index];
}

INSTANTIATE_TEST_SUITE_P(Paths, UnreadablePath,
                         testing::Values("no-such-file.kzr", "folder", "empty.kzr", "pipe.kzr"),
                         kindOfPath);

}  // namespace
