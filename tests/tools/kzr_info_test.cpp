// kzr info and kzr calls as a user runs them: golden output on the demo and on a few archives that
// show their arithmetic, agreement with the viewer's own pass, and their failures.
//
// KZR_UPDATE_GOLDEN=1 rewrites the golden files from the current output instead of comparing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "capture/text_form.h"
#include "child_process.h"
#include "display_harness.h"
#include "hostile_archives.h"

namespace {

using kzrw::Bytes;
using kzrw::operator+;
using Lines = std::vector<std::string>;

constexpr int FLOAT = 0x98, SHORT = 0x99;
constexpr std::uint32_t POSITION = 0x200, COLOR = 0x800;

using Outcome = harness::ChildResult;

Outcome run(const std::vector<std::string>& argv, const std::string& input = "") {
  harness::ChildProcess child = harness::startChild(argv);
  harness::writeAll(child.in, input);
  return harness::finishChild(child);
}

Outcome kzr(std::vector<std::string> args) {
  args.insert(args.begin(), KZR);
  return run(args);
}

Outcome info(const std::string& path) { return kzr({"info", path}); }
Outcome calls(const std::string& path) { return kzr({"calls", path}); }

Lines lines(const std::string& text) {
  Lines out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void expectGolden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(KZR_GOLDEN_DIR) + "/" + name;
  if (std::getenv("KZR_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(actual, expected) << "differs from " << name;
}

kzrw::Vertex at(float x, float y, float z, std::uint8_t alpha = 255) {
  kzrw::Vertex v;
  v.position[0] = x;
  v.position[1] = y;
  v.position[2] = z;
  v.color[0] = 0x10;
  v.color[1] = 0x80;
  v.color[2] = 0xF0;
  v.color[3] = alpha;
  return v;
}

float floatOfBits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Non-finite and unusual floats, empty strips of both kinds, and a short mesh without colours
// whose vertices take the last colour set.
Bytes oddValues() {
  const float inf = floatOfBits(0x7F800000), nan = floatOfBits(0x7FC00123);
  Bytes floats =
      kzrw::mesh(POSITION | COLOR,
                 kzrw::displayList({kzrw::strip(FLOAT, POSITION | COLOR,
                                                {at(1.5f, -2, 0.1f, 0x40), at(inf, 0, 0),
                                                 at(0, nan, 0), at(-0.0f, floatOfBits(1), -inf)}),
                                    kzrw::strip(FLOAT, POSITION | COLOR, {})}));
  Bytes shorts = kzrw::mesh(
      POSITION, kzrw::displayList({kzrw::command(SHORT, 0x8000),  // negative count: no vertex
                                   kzrw::strip(SHORT, POSITION, {at(-32768, 32767, 5)})}));
  return kzrw::archive({kzrw::model({floats, shorts})});
}

// A level in thousands of units, as real ones are: five presses of f bring it into view.
Bytes largeLevel() {
  return kzrw::archive({kzrw::model({kzrw::mesh(
      POSITION,
      kzrw::displayList({kzrw::strip(
          SHORT, POSITION, {at(-3000, -1500, 0), at(3000, 200, 7000), at(0, 0, -10)})}))})});
}

// Exactly a quarter of the view: the second press of h still fits, since the edge is inside.
Bytes tinyModel() {
  return kzrw::archive({kzrw::model({kzrw::mesh(
      POSITION | COLOR,
      kzrw::displayList({kzrw::strip(FLOAT, POSITION | COLOR,
                                     {at(-32, 0, 0), at(0, 31.5f, 64), at(0.25f, -8, 0)})}))})});
}

Bytes nothingDrawn() {
  Bytes bytes = tinyModel();
  kzrw::put32(bytes, 0, 0);  // model count 0
  return bytes;
}

TEST(KzrInfo, OutputMatchesTheGoldenFiles) {
  struct Case {
    const char* golden;
    Bytes archive;  // empty: the demo archive
    bool calls;
  } cases[] = {
      {"demo.txt", {}, false},
      {"odd-values.txt", oddValues(), false},
      {"odd-values-calls.txt", oddValues(), true},
      {"large-level.txt", largeLevel(), false},
      {"tiny-model.txt", tinyModel(), false},
      {"nothing-drawn.txt", nothingDrawn(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    std::string path = KZR_DEMO_ARCHIVE;
    if (!c.archive.empty()) {
      path = harness::tempPath(c.golden);
      kzrw::writeFile(path, c.archive);
    }
    Outcome r = c.calls ? calls(path) : info(path);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    expectGolden(c.golden, r.out);
  }
}

// The viewer's own main, with the demo's path typed at its prompt, makes one pass; kzr calls must
// report that pass call for call, and kzr info's numbers must be those of the calls.
TEST(KzrInfo, DemoDumpIsTheViewersOwnPass) {
  Outcome viewer = run({KZR_VIEW_ONE_PASS}, std::string(KZR_DEMO_ARCHIVE) + "\n");
  ASSERT_EQ(viewer.exitCode, 0);
  Lines pass = lines(viewer.err);
  auto loop = std::find(pass.begin(), pass.end(), "glutMainLoop()");
  ASSERT_NE(loop, pass.end());
  pass.erase(pass.begin(), loop + 1);
  ASSERT_FALSE(pass.empty());
  EXPECT_EQ(pass.back(), "glFlush()");

  EXPECT_EQ(lines(calls(KZR_DEMO_ARCHIVE).out), pass);

  long long strips = 0, vertices = 0, empty = 0;
  float low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (std::size_t i = 0; i < pass.size(); ++i) {
    if (pass[i] == "glBegin(GL_TRIANGLE_STRIP)") {
      ++strips;
      if (pass[i + 1] == "glEnd()") ++empty;
    }
    float xyz[3];
    if (std::sscanf(pass[i].c_str(), "glVertex3f(%f, %f, %f)", &xyz[0], &xyz[1], &xyz[2]) == 3) {
      ++vertices;
      for (int a = 0; a < 3; ++a) {
        low[a] = std::fmin(low[a], xyz[a]);
        high[a] = std::fmax(high[a], xyz[a]);
      }
    }
  }
  Lines summary = lines(info(KZR_DEMO_ARCHIVE).out);
  char all[80];
  std::snprintf(all, sizeof all, "all     %12lld %12lld %15lld", strips, vertices, empty);
  Lines expected = {all};
  for (int a = 0; a < 3; ++a) {
    expected.push_back(std::string(1, static_cast<char>('x' + a)) + "       " +
                       capture::formatFloat(low[a]) + " .. " + capture::formatFloat(high[a]));
  }
  for (const std::string& line : expected) {
    EXPECT_NE(std::find(summary.begin(), summary.end(), line), summary.end()) << line;
  }
}

// A small archive whose pass re-walks its bytes over and over: kzr info tells the work without a
// window, and warns; an ordinary archive walks about its own size and gets no warning.
TEST(KzrInfo, ReportsTheWorkOfAPassAndWarnsWhenItWalksFarMoreThanTheFile) {
  kzrw::RewalkArchive slow = kzrw::rewalkArchive(4096);
  std::string path = harness::tempPath("rewalk.kzr");
  kzrw::writeFile(path, slow.bytes);
  Outcome r = info(path);
  EXPECT_EQ(r.exitCode, 0);
  std::string work =
      "work    " + std::to_string(slow.bytesWalkedPerPass) + " bytes walked, " +
      std::to_string(static_cast<long long>(
          std::lround(static_cast<double>(slow.bytesWalkedPerPass) / 4096))) +
      " times the file's 4096; " + std::to_string(slow.verticesPerPass) + " vertices, " +
      std::to_string(std::lround(static_cast<double>(slow.verticesPerPass) / 4096)) + " a byte";
  EXPECT_EQ(lines(r.out).back(), work);
  EXPECT_EQ(r.err.rfind("kzr: " + path + ": warning: one display pass walks ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);

  Outcome demo = info(KZR_DEMO_ARCHIVE);
  EXPECT_EQ(demo.err, "");
}

TEST(KzrInfo, UsageErrorsExitWithTwoAndHelpWithZero) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"bogus"},
                                               {"info"},
                                               {"info", "--bogus", KZR_DEMO_ARCHIVE},
                                               {"calls", "a.kzr", "b.kzr"}}) {
    Outcome r = kzr(args);
    EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "no argument" : args.back());
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.out, "");
  }
  struct Help {
    std::vector<std::string> args;
    std::vector<const char*> parts;
  } helps[] = {
      {{"--help"}, {"Usage: kzr", "info", "calls"}},
      {{"info", "--help"}, {"PATH", "presses of f"}},
      {{"calls", "--help"}, {"PATH", "GL calls"}},
  };
  for (const Help& h : helps) {
    Outcome help = kzr(h.args);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    for (const char* part : h.parts) EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
}

}  // namespace
