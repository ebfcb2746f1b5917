/*
 * Drives a viewer process for the window tests and judges what its window shows. Launching starts
 * the child and checks its banner, and entering the path then waits for a window that is stored in
 * the Viewer and used for typing, grabbing and closing. Pictures grabbed from that window are
 * compared with painted or rendered ones, by polling, and a mismatch becomes an assertion failure
 * with PNGs saved beside it. The display connection is shared by the whole process, and opening it
 * also sets the environment the children inherit, so it has to come before a child is started. The
 * exit status and stderr are collected once, by whichever call first finds the process ended.
 */
#include "viewer_session.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "display_harness.h"
#include "kzr_runner.h"

namespace window {

const char BANNER[] =
    "==============================\nTIRVANO LEVEL VIEWER\n==============================\n\n"
    "KZR PATH:\n\n";
const char TITLE[] = "QRX/QRX2 LV";

namespace {

using Clock = std::chrono::steady_clock;
// Generous for a loaded two-core machine under the sanitizers; only a failing test waits it out.
constexpr auto TIMEOUT = std::chrono::seconds(5);
constexpr auto POLL_STEP = std::chrono::milliseconds(15);

// The window test binary reaches the virtual X server through the file its setup wrote.
std::string displayName() {
  // A missing file, an empty one and one with a blank first line end the same way, in the
  // exception below.
  std::ifstream in(KZR_DISPLAY_FILE);
  std::string name;
  if (!std::getline(in, name) || name.empty()) {
    throw std::runtime_error(std::string("no X display named in ") + KZR_DISPLAY_FILE +
                             "; the window tests need their Xvfb fixture");
  }
  return name;
}

// Polls until the condition holds or TIMEOUT has passed, and returns whether it held. The
// condition may have side effects that the caller reads afterwards, as awaitWindow and
// showsPicture do.
template <typename Condition>
bool waitUntil(Condition condition) {
  for (auto deadline = Clock::now() + TIMEOUT; Clock::now() < deadline;) {
    if (condition()) return true;
    std::this_thread::sleep_for(POLL_STEP);
  }
  // One last look after the deadline: the condition may have come true during the final sleep, or
  // a single slow call may have used up the time.
  return condition();
}

std::string describe(xdrive::Rgb c) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

// The position belongs to the first differing pixel in row order, and stays (0, 0) when the sizes
// differ.
struct Mismatch {
  int count = 0;
  int x = 0, y = 0;
};

Mismatch compare(const xdrive::Picture& seen, const xdrive::Picture& expected, int tolerance) {
  Mismatch mismatch;
  // The loops below use one set of coordinates for both pictures, so the sizes must agree first.
  // Against an expected picture of 256 by 256, a grab of another size reports 65536 differing
  // pixels.
  if (seen.width != expected.width || seen.height != expected.height) {
    mismatch.count = expected.width * expected.height;
    return mismatch;
  }
  for (int y = 0; y < seen.height; ++y) {
    for (int x = 0; x < seen.width; ++x) {
      xdrive::Rgb a = seen.at(x, y), b = expected.at(x, y);
      if (std::abs(a.r - b.r) > tolerance || std::abs(a.g - b.g) > tolerance ||
          std::abs(a.b - b.b) > tolerance) {
        // The first difference replaces the whole struct, setting the count to 1 together with its
        // position; later ones raise just the count.
        if (mismatch.count++ == 0) mismatch = {1, x, y};
      }
    }
  }
  return mismatch;
}

// Names the PNGs after the running test, numbered in case one test fails more than once.
std::string saveFailure(const xdrive::Picture& seen, const xdrive::Picture& expected) {
  static int failures = 0;
  // Null outside a running test, so a failure picture can be saved only while a test runs.
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  // Parameterised tests have slashes in their names; the pictures stay in the one folder.
  std::replace(name.begin(), name.end(), '/', '.');
  std::string stem =
      std::string(KZR_WINDOW_FAILURES) + "/" + name + "-" + std::to_string(++failures);
  std::error_code ignored;
  std::filesystem::create_directories(KZR_WINDOW_FAILURES, ignored);
  // Saved before the other picture is looked at, so the expected one is there even when the window
  // could not be read.
  xdrive::savePng(expected, stem + "-expected.png");
  if (seen.pixels.empty() || !xdrive::savePng(seen, stem + ".png")) return "(no picture saved)";
  return stem + ".png";
}

// Must run once per child, since it reaps the process. Setting `ended` is what makes later
// isRunning calls return early instead of coming back here.
void collectExit(Viewer& viewer) {
  harness::ChildResult result = harness::finishChild(viewer.child);
  viewer.ended = true;
  viewer.status = result.status;
  viewer.err = result.err;
}

testing::AssertionResult pictureFailure(const xdrive::Picture& seen,
                                        const xdrive::Picture& expected, const Mismatch& mismatch) {
  testing::AssertionResult failure = testing::AssertionFailure();
  if (seen.pixels.empty()) {
    failure << "the window could not be read (gone?)";
  } else {
    failure << mismatch.count << " pixels differ; first at (" << mismatch.x << ", " << mismatch.y
            << "): " << describe(seen.at(mismatch.x, mismatch.y)) << " instead of "
            << describe(expected.at(mismatch.x, mismatch.y));
  }
  return failure << "; window picture: " << saveFailure(seen, expected);
}

#ifdef KZR_VIEWER_PRELOAD
// Adds to a colon-separated option list and keeps what the caller's environment already had: "a=1"
// becomes "a=1:verify_asan_link_order=0". An unset or empty variable gets the option alone,
// without a leading colon.
void appendOption(const char* variable, const std::string& option) {
  const char* old = std::getenv(variable);
  std::string value = old != nullptr && *old != '\0' ? std::string(old) + ":" + option : option;
  setenv(variable, value.c_str(), 1);
}
#endif

// What this program puts in its environment reaches only the viewers it starts.
void prepareViewerEnvironment(const std::string& display) {
  setenv("DISPLAY", display.c_str(), 1);
#ifdef KZR_VIEWER_PRELOAD
  setenv("LD_PRELOAD", KZR_VIEWER_PRELOAD, 1);
  // ASan wants its runtime first among the libraries; the preload has no sanitizer code.
  appendOption("ASAN_OPTIONS", "verify_asan_link_order=0");
  // Without the table of suppressions used, a viewer's stderr holds only its own lines.
  appendOption("LSAN_OPTIONS", std::string("suppressions=") + KZR_VIEWER_LSAN_SUPPRESSIONS +
                                   ":print_suppressions=0");
#endif
}

}  // namespace

Box shifted(Box b, float dx, float dy) {
  return {b.left + dx, b.bottom + dy, b.right + dx, b.top + dy};
}

Box scaled(Box b, float f) { return {b.left * f, b.bottom * f, b.right * f, b.top * f}; }

// The corners go bottom left, bottom right, top left, top right. A strip reuses the last two
// vertices for its next triangle, so this zigzag fills the box with two triangles; going round the
// edge would not.
kzrw::Bytes quad(Box box, xdrive::Rgb color, std::uint8_t alpha, float z, int command) {
  auto corner = [&](float x, float y) {
    kzrw::Vertex v;
    v.position[0] = x;
    v.position[1] = y;
    v.position[2] = z;
    v.color[0] = color.r;
    v.color[1] = color.g;
    v.color[2] = color.b;
    v.color[3] = alpha;
    return v;
  };
  return kzrw::strip(command, POSITION_AND_COLOR,
                     {corner(box.left, box.bottom), corner(box.right, box.bottom),
                      corner(box.left, box.top), corner(box.right, box.top)});
}

xdrive::Picture blackPicture() { return xdrive::filledPicture(WINDOW_SIZE, WINDOW_SIZE, {}); }

// Left and bottom edges are inside, right and top edges outside, so boxes that share an edge do
// not both paint a pixel centred on it. With bottom -40 and top 70, row 58 (centre 69.5) is the
// first painted and row 167 (centre -39.5) the last, 110 rows. The centre is taken from
// WINDOW_SIZE, so the picture must have that size.
void paint(xdrive::Picture& picture, Box box, xdrive::Rgb color) {
  float half = WINDOW_SIZE / 2.0f;
  for (int y = 0; y < picture.height; ++y) {
    float centreY = half - y - 0.5f;  // rows run down from the top
    if (centreY < box.bottom || centreY >= box.top) continue;
    for (int x = 0; x < picture.width; ++x) {
      float centreX = x + 0.5f - half;
      if (centreX >= box.left && centreX < box.right) picture.at(x, y) = color;
    }
  }
}

// Source-over blending, rounded to nearest. Alpha 0x80 over black turns a channel of 240 into 240
// * 128 / 255 = 120.47, stored as 120.
xdrive::Rgb blend(xdrive::Rgb s, std::uint8_t alpha, xdrive::Rgb d) {
  float a = alpha / 255.0f;
  auto mix = [a](int src, int dst) {
    return static_cast<std::uint8_t>(std::lround(src * a + dst * (1 - a)));
  };
  return {mix(s.r, d.r), mix(s.g, d.g), mix(s.b, d.b)};
}

Display* sharedDisplay() {
  // Initialised on the first call only. If displayName throws, the static stays uninitialised and
  // the next call tries again.
  static Display* display = [] {
    std::string name = displayName();
    prepareViewerEnvironment(name);
    return xdrive::openDisplay(name);
  }();
  return display;
}

testing::AssertionResult launch(Viewer& viewer) {
  // Fetched before startChild, because the first call sets the DISPLAY that the child inherits.
  Display* display = sharedDisplay();
  viewer.child = harness::startChild({KZR_VIEW});
  // sizeof counts the terminating null, which the viewer does not print.
  std::string banner = harness::readUpTo(viewer.child.out, sizeof BANNER - 1);
  if (banner != BANNER) return testing::AssertionFailure() << "banner was \"" << banner << '"';
  if (xdrive::findWindow(display, TITLE) != 0) {
    return testing::AssertionFailure() << "a window exists before the path was typed";
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult enterPath(Viewer& viewer, const std::string& path) {
  harness::writeAll(viewer.child.in, path + "\n");
  return awaitWindow(viewer);
}

testing::AssertionResult awaitWindow(Viewer& viewer) {
  Display* display = sharedDisplay();
  bool shown = waitUntil([&] {
    // Stored even while the window is not yet viewable, so closeWindow can still ask it to close
    // after a timeout here.
    viewer.window = xdrive::findWindow(display, TITLE);
    return viewer.window != 0 && xdrive::isViewable(display, viewer.window);
  });
  if (!shown) return testing::AssertionFailure() << "no viewable window titled " << TITLE;
  return testing::AssertionSuccess();
}

testing::AssertionResult start(Viewer& viewer, const std::string& path) {
  testing::AssertionResult launched = launch(viewer);
  // A failed launch is handed back as it is, and no path is typed.
  return launched ? enterPath(viewer, path) : launched;
}

testing::AssertionResult noWindowFor(std::chrono::milliseconds span) {
  for (auto end = Clock::now() + span; Clock::now() < end;) {
    if (xdrive::findWindow(sharedDisplay(), TITLE) != 0) {
      return testing::AssertionFailure() << "a window opened before the path was typed";
    }
    std::this_thread::sleep_for(POLL_STEP);
  }
  return testing::AssertionSuccess();
}

void type(const Viewer& viewer, const std::string& keys) {
  // Latin-1 characters have keysyms equal to their codes. Without the cast, a signed char such as
  // 0xE9 would be sign-extended into a huge, unrelated keysym.
  for (char key : keys) typeKeysym(viewer, static_cast<unsigned char>(key));
}

void typeKeysym(const Viewer& viewer, unsigned long keysym) {
  xdrive::typeKey(sharedDisplay(), viewer.window, keysym);
}

testing::AssertionResult showsPicture(const Viewer& viewer, const xdrive::Picture& expected,
                                      int tolerance) {
  xdrive::Picture seen;
  Mismatch mismatch;
  // The wait's own result is dropped, because it is also true for a lost window; the last mismatch
  // decides below.
  waitUntil([&] {
    seen = xdrive::grab(sharedDisplay(), viewer.window);
    mismatch = compare(seen, expected, tolerance);
    return mismatch.count == 0 || seen.pixels.empty();  // a window gone will not come back
  });
  if (mismatch.count == 0) return testing::AssertionSuccess();
  return pictureFailure(seen, expected, mismatch);
}

// The first differing grab fails at once, with no time allowed for a redraw, so the picture should
// already have been reached through showsPicture.
testing::AssertionResult keepsPicture(const Viewer& viewer, const xdrive::Picture& expected,
                                      std::chrono::milliseconds span, int tolerance) {
  for (auto end = Clock::now() + span; Clock::now() < end;) {
    xdrive::Picture seen = xdrive::grab(sharedDisplay(), viewer.window);
    Mismatch mismatch = compare(seen, expected, tolerance);
    if (mismatch.count != 0) return pictureFailure(seen, expected, mismatch);
    std::this_thread::sleep_for(POLL_STEP);
  }
  return testing::AssertionSuccess();
}

xdrive::Picture rendered(const std::string& archive, const std::string& keys) {
  std::string png = harness::tempPath("rendered.png");
  // A picture left by an earlier call must not pass for this one when the render fails.
  std::remove(png.c_str());
  harness::ChildResult result =
      harness::runKzr({"render", archive, "-o", png, "--keys", keys},
                      harness::through({"/usr/bin/env", "-u", "DISPLAY"}));
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
      << "kzr render status " << result.status << ", stderr:\n"
      << result.err;
  return xdrive::loadPng(png);
}

// More than a query: the call that first finds the process ended also fills in `status` and `err`
// and marks the viewer ended.
bool isRunning(Viewer& viewer) {
  if (viewer.ended || viewer.child.pid < 0) return false;
  // With WNOHANG, waitid also returns 0 when the child is still running; a zero si_pid is what
  // tells that case apart.
  siginfo_t info{};
  // WNOWAIT leaves the child to finishChild, which reaps it after draining its pipes.
  if (waitid(P_PID, static_cast<id_t>(viewer.child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      info.si_pid == 0) {
    return true;
  }
  collectExit(viewer);
  return false;
}

// True as well for a viewer that had already ended or has a negative pid, so a second call does no
// harm.
bool closeWindow(Viewer& viewer) {
  if (!isRunning(viewer)) return true;
  // Without a window (a test that failed early) there is nothing to close.
  bool ended = viewer.window != 0;
  if (ended) {
    xdrive::requestClose(sharedDisplay(), viewer.window);
    // The poll that sees the exit also collects it, through isRunning.
    ended = waitUntil([&] { return !isRunning(viewer); });
  }
  // Reached with the process still running, either for want of a window or after the timeout. The
  // kill comes first so that collecting the exit does not wait on a live viewer.
  if (!ended) {
    kill(viewer.child.pid, SIGKILL);
    collectExit(viewer);
  }
  return ended;
}

}  // namespace window
