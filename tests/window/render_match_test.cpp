// kzr render against the real viewer: the same archive and keys, typed into the window under the
// virtual X server, must give the PNG's picture pixel for pixel. Both draw with Mesa's software
// rasteriser, so nothing short of exact equality is accepted.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "archive_writer.h"
#include "child_process.h"
#include "display_harness.h"
#include "kzr_runner.h"
#include "viewer_session.h"

namespace {

using kzrw::operator+;
using xdrive::Rgb;

using window::POSITION_AND_COLOR;

// A strip over the box from (left, bottom) to (right, top) in one colour.
kzrw::Bytes quad(float left, float bottom, float right, float top, Rgb color, std::uint8_t alpha,
                 int command) {
  return window::quad({left, bottom, right, top}, color, alpha, 0, command);
}

// Translucent strips of both encodings over each other and over the bare window, the second
// model named twice, so that one pass already lays it on itself.
std::string translucentArchive() {
  kzrw::Bytes first = kzrw::model({kzrw::mesh(
      POSITION_AND_COLOR,
      kzrw::displayList({quad(-100, -60, 40, 90, {0xE0, 0x30, 0x20}, 0x90, 0x98),
                         quad(-20.5f, -100, 110, 30.25f, {0x20, 0x60, 0xF0}, 0x60, 0x99)}))});
  kzrw::Bytes second = kzrw::model(
      {kzrw::mesh(POSITION_AND_COLOR,
                  kzrw::displayList({quad(-70, -30, 70, 20, {0x40, 0xF0, 0x70}, 0x50, 0x98)}))});
  kzrw::ArchiveLayout layout;
  auto secondAt = static_cast<std::uint32_t>(first.size());
  layout.offsets = {0, secondAt, secondAt};
  std::string path = harness::tempPath("translucent.kzr");
  kzrw::writeFile(path, kzrw::archive(first + second, layout));
  return path;
}

struct Case {
  const char* name;
  bool demo;  // else the translucent archive
  const char* keys;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name << " after \"" << c.keys << '"'; }

class RenderMatchesWindow : public testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    EXPECT_TRUE(window::closeWindow(viewer)) << "closing the window did not end the viewer";
  }

  window::Viewer viewer;
};

TEST_P(RenderMatchesWindow, PixelForPixel) {
  const Case& c = GetParam();
  window::sharedDisplay();  // also sets the environment the children of this test run in
  std::string archive = c.demo ? std::string(KZR_DEMO_ARCHIVE) : translucentArchive();
  xdrive::Picture picture = window::rendered(archive, c.keys);
  ASSERT_EQ(picture.width, window::WINDOW_SIZE) << "no picture read from kzr render's PNG";

  ASSERT_TRUE(window::start(viewer, archive));
  window::type(viewer, c.keys);
  EXPECT_TRUE(window::showsPicture(viewer, picture));
}

// The translucent archive after two passes: the first over the new window, then a key's clear
// and the pass it asks for, under a turned view.
INSTANTIATE_TEST_SUITE_P(
    Pictures, RenderMatchesWindow,
    testing::Values(Case{"Demo", true, ""}, Case{"DemoTilted", true, "wwwaa"},
                    Case{"DemoHalved", true, "ff"},
                    // Turns about z lay wall edges through pixel centres,
                    // where only the window's own fill rule decides.
                    Case{"DemoTurnedLeft", true, "q"}, Case{"DemoTurnedRight", true, "e"},
                    Case{"DemoTurnedTwice", true, "qq"}, Case{"DemoMixed", true, "qqiwwaal"},
                    Case{"TranslucentTwoPasses", false, "q"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// kzr view as a file manager runs it, with no DISPLAY of its own: -display reaches GLUT, the
// archive reaches the prompt, and the window is the viewer's, key for key.
class KzrViewWindow : public testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(window::closeWindow(viewer)) << "closing the window did not end the viewer";
  }

  void open(const std::string& archive) {
    std::string display = std::getenv("DISPLAY");  // set by sharedDisplay()
    viewer.child = harness::startKzr({"view", archive, "-display", display},
                                     harness::through({"/usr/bin/env", "-u", "DISPLAY"}));
  }

  window::Viewer viewer;
};

TEST_F(KzrViewWindow, OpensTheArchiveOnTheDisplayGiven) {
  window::sharedDisplay();
  xdrive::Picture picture = window::rendered(KZR_DEMO_ARCHIVE, "w");
  ASSERT_EQ(picture.width, window::WINDOW_SIZE) << "no picture read from kzr render's PNG";
  open(KZR_DEMO_ARCHIVE);
  EXPECT_EQ(harness::readUpTo(viewer.child.out, std::strlen(window::BANNER)), window::BANNER);
  ASSERT_TRUE(window::awaitWindow(viewer));
  window::type(viewer, "w");
  EXPECT_TRUE(window::showsPicture(viewer, picture));
}

TEST_F(KzrViewWindow, RefusedPathOpensNoWindow) {
  window::sharedDisplay();
  open(harness::tempPath("missing.kzr"));
  EXPECT_TRUE(window::noWindowFor(std::chrono::milliseconds(500)));
  harness::ChildResult result = harness::finishChild(viewer.child);
  viewer.ended = true;
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 1) << result.status;
  EXPECT_NE(result.err.find("No such file or directory"), std::string::npos) << result.err;
}

}  // namespace
