// kzr info and kzr calls as a user runs them: golden output on the demo and on a few archives that
// show their arithmetic, agreement with the viewer's own pass, the JSON form and the notes against
// the text form and the export, and their failures, usage errors among them.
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
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "capture/text_form.h"
#include "child_process.h"
#include "display_harness.h"
#include "export_archives.h"
#include "hostile_archives.h"
#include "kzr_runner.h"

namespace {

using kzrw::Bytes;
using kzrw::operator+;
using Lines = std::vector<std::string>;

constexpr int FLOAT = 0x98, SHORT = 0x99;
constexpr std::uint32_t POSITION = 0x200, COLOR = 0x800;

using Outcome = harness::ChildResult;

using harness::runKzr;

Outcome info(const std::string& path) { return runKzr({"info", path}); }
Outcome calls(const std::string& path) { return runKzr({"calls", path}); }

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

// Every position at the origin: the box fits at every scale.
Bytes originOnly() {
  return kzrw::archive({kzrw::model({kzrw::mesh(
      POSITION,
      kzrw::displayList({kzrw::strip(FLOAT, POSITION, {at(0, 0, 0), at(-0.0f, 0, 0)})}))})});
}

// Box bounds whose shortest decimals a writer of doubles misses (it prints 0.0010147655000000001
// for 0.0010147655f), normal and subnormal.
Bytes awkwardFloats() {
  auto bits = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return at(floatOfBits(x), floatOfBits(y), floatOfBits(z));
  };
  return kzrw::archive({kzrw::model({kzrw::mesh(
      POSITION, kzrw::displayList({kzrw::strip(FLOAT, POSITION,
                                               {bits(0xBA8501E1, 0x0080DBF5, 0x00007E8E),
                                                bits(0x3A85E6BD, 0x0082C39C, 0x0086034F)})}))})});
}

// The archives the JSON form and the notes are checked on, as files: the demo, the archives
// above, one whose pass walks far more than its bytes, and the export's.
const std::vector<std::string>& testArchivePaths() {
  static const std::vector<std::string> paths = [] {
    std::vector<export_archives::NamedArchive> archives = export_archives::all();
    archives.push_back({"odd-values", oddValues()});
    archives.push_back({"large-level", largeLevel()});
    archives.push_back({"tiny-model", tinyModel()});
    archives.push_back({"nothing-drawn", nothingDrawn()});
    archives.push_back({"origin-only", originOnly()});
    archives.push_back({"awkward-floats", awkwardFloats()});
    archives.push_back({"rewalk", kzrw::rewalkArchive(4096).bytes});
    std::vector<std::string> written = {KZR_DEMO_ARCHIVE};
    for (const export_archives::NamedArchive& archive : archives) {
      written.push_back(harness::tempPath(archive.name + ".kzr"));
      kzrw::writeFile(written.back(), archive.bytes);
    }
    return written;
  }();
  return paths;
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
  harness::ChildProcess child = harness::startChild({KZR_VIEW_ONE_PASS});
  harness::writeAll(child.in, std::string(KZR_DEMO_ARCHIVE) + "\n");
  Outcome viewer = harness::finishChild(child);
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

  // The export's pass is the window's pass too, and warns as info does.
  std::string glb = harness::tempPath("rewalk.glb");
  for (const std::string& archive : {path, std::string(KZR_DEMO_ARCHIVE)}) {
    Outcome exported = runKzr({"export", archive, "-o", glb});
    EXPECT_EQ(exported.exitCode, 0) << exported.err;
    bool warned = exported.err == "kzr: " + archive +
                                      ": warning: one display pass walks more than 64 times the "
                                      "file's bytes, and the viewer makes one on every key\n";
    EXPECT_TRUE(archive == path ? warned : exported.err.empty()) << exported.err;
  }
}

TEST(KzrInfo, UsageErrorsExitWithTwoAndHelpWithZero) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"bogus"},
                                               {"info"},
                                               {"info", "--bogus", KZR_DEMO_ARCHIVE},
                                               {"calls", "a.kzr", "b.kzr"}}) {
    Outcome r = runKzr(args);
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
    Outcome help = runKzr(h.args);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    for (const char* part : h.parts) EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
}

// Every subcommand's help in one style: `kzr help SUB` answers as `kzr SUB --help` does, as git
// answers, and each says its exit status; the outputs are OUT wherever they are taken.
TEST(KzrHelp, EverySubcommandsHelpIsOneStyleAndKzrHelpGivesIt) {
  EXPECT_EQ(runKzr({"help"}).out, runKzr({"--help"}).out);
  for (const char* sub : {"info", "calls", "render", "export", "view", "help"}) {
    SCOPED_TRACE(sub);
    Outcome asked = runKzr({"help", sub});
    EXPECT_EQ(asked.exitCode, 0);
    EXPECT_EQ(asked.err, "");
    EXPECT_EQ(asked.out, runKzr({sub, "--help"}).out);
    EXPECT_NE(asked.out.find("\nExit status: "), std::string::npos) << asked.out;
    EXPECT_EQ(asked.out.find("--output TEXT"), std::string::npos) << asked.out;
  }
  for (const char* sub : {"render", "export"}) {
    EXPECT_NE(runKzr({"help", sub}).out.find("-o,--output OUT REQUIRED"), std::string::npos);
  }
  EXPECT_NE(runKzr({"help", "view"}).out.find("Usage: kzr view [OPTIONS] PATH [GLUT options...]\n"),
            std::string::npos);
}

// Figures by the path of keys that leads to them in kzr info --json ("box.x.0"), each written
// exactly: a float as the hexadecimal form of the double it reads as.
using Figures = std::map<std::string, std::string>;

std::string exact(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", value);
  return text;
}

void flatten(const nlohmann::json& value, const std::string& key, Figures& out) {
  if (value.is_object()) {
    for (const auto& item : value.items()) {
      flatten(item.value(), key.empty() ? item.key() : key + "." + item.key(), out);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      flatten(value[i], key + "." + std::to_string(i), out);
    }
  } else if (value.is_number_float()) {
    out[key] = exact(value.get<double>());
  } else if (value.is_string()) {
    out[key] = value.get<std::string>();
  } else {
    out[key] = value.dump();  // integers, booleans, null
  }
}

void readViewLine(const std::string& text, Figures& f) {
  int presses = 0;
  f["view.f_presses"] = f["view.h_presses"] = "0";
  f["view.at_every_scale"] = "false";
  if (text == "nothing to fit") {
    f.erase("view.f_presses"), f.erase("view.h_presses"), f.erase("view.at_every_scale");
    f["view"] = "null";
  } else if (text.rfind("fits at every scale", 0) == 0) {
    f["view.at_every_scale"] = "true";
  } else if (std::sscanf(text.c_str(), "fits after %d press", &presses) == 1) {
    f["view.f_presses"] = std::to_string(presses);
  } else if (std::sscanf(text.c_str(), "fits as it starts; up to %d press", &presses) == 1) {
    f["view.h_presses"] = std::to_string(presses);
  } else if (text != "fits as it starts; a press of h would cut it") {
    ADD_FAILURE() << "view line: " << text;
  }
}

// The figures of kzr info's text form for one archive, under the keys of the JSON form.
Figures textFigures(const std::string& path, const Outcome& text) {
  Figures f = {{"path", path}, {"translucent_vertices", "0"}};
  for (const char* encoding : {"float", "short", "unknown"}) {
    for (const char* count : {"strips", "vertices", "without_vertex"}) {
      f[std::string("strips.") + encoding + "." + count] = "0";  // a row the table leaves out
    }
  }
  for (const std::string& line : lines(text.out)) {
    std::istringstream in(line);
    std::string head, rest;
    in >> head >> std::ws;
    std::getline(in, rest);
    long long a = 0, b = 0, c = 0;
    char low[64], high[64];
    unsigned lowColor = 0, highColor = 0;
    if (head == "strips") continue;  // the table's heading
    if (head == "float" || head == "short" || head == "unknown" || head == "all") {
      EXPECT_EQ(std::sscanf(rest.c_str(), "%lld %lld %lld", &a, &b, &c), 3) << line;
      f["strips." + head + ".strips"] = std::to_string(a);
      f["strips." + head + ".vertices"] = std::to_string(b);
      f["strips." + head + ".without_vertex"] = std::to_string(c);
    } else if (head == "x" || head == "y" || head == "z") {
      if (rest == "none") {
        f["box"] = "null";
        continue;
      }
      EXPECT_EQ(std::sscanf(rest.c_str(), "%63s .. %63s", low, high), 2) << line;
      f["box." + head + ".0"] = exact(std::strtod(low, nullptr));
      f["box." + head + ".1"] = exact(std::strtod(high, nullptr));
    } else if (head == "inf/nan") {
      EXPECT_EQ(std::sscanf(rest.c_str(), "%lld positions", &a), 1) << line;
      f["non_finite_positions"] = std::to_string(a);
    } else if (head == "red" || head == "green" || head == "blue" || head == "alpha") {
      if (rest == "none") {
        f["colors"] = "null";
        continue;
      }
      EXPECT_GE(
          std::sscanf(rest.c_str(), "0x%x .. 0x%x, %lld of %lld", &lowColor, &highColor, &a, &b), 2)
          << line;
      f["colors." + head + ".0"] = std::to_string(lowColor);
      f["colors." + head + ".1"] = std::to_string(highColor);
      if (head == "alpha") {
        f["translucent_vertices"] = std::to_string(a);
        EXPECT_EQ(std::to_string(b), f["strips.all.vertices"]) << line;
      }
    } else if (head == "view") {
      readViewLine(rest, f);
    } else if (head == "work") {
      EXPECT_EQ(std::sscanf(rest.c_str(), "%lld bytes walked, %*s times the file's %lld; %lld", &a,
                            &b, &c),
                3)
          << line;
      f["work.bytes_walked"] = std::to_string(a);
      f["work.file_size"] = std::to_string(b);
      f["work.vertices"] = std::to_string(c);
    } else {
      ADD_FAILURE() << "a line the JSON form does not carry: " << line;
    }
  }
  f["work.warning"] = text.err.find(": warning: ") != std::string::npos ? "true" : "false";
  return f;
}

std::vector<std::string> withArgs(std::vector<std::string> args,
                                  const std::vector<std::string>& paths) {
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

// One document for all the archives; each object holds every figure of the text form, exactly,
// and nothing else.
TEST(KzrInfoJson, EveryFigureAgreesWithTheTextForm) {
  const std::vector<std::string>& paths = testArchivePaths();
  Outcome json = runKzr(withArgs({"info", "--json"}, paths));
  ASSERT_EQ(json.exitCode, 0) << json.err;
  nlohmann::json doc = nlohmann::json::parse(json.out);
  ASSERT_TRUE(doc.is_array());
  ASSERT_EQ(doc.size(), paths.size());
  std::string warnings;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    Outcome text = info(paths[i]);
    warnings += text.err;
    Figures figures;
    flatten(doc[i], "", figures);
    EXPECT_EQ(figures, textFigures(paths[i], text));
  }
  EXPECT_NE(warnings, "");  // the re-walking archive's
  EXPECT_EQ(json.err, warnings);
}

TEST(KzrInfo, SeveralArchivesGetABlockEachAndTheUnreadableTheirReason) {
  std::string tiny = harness::tempPath("several-tiny.kzr");
  std::string large = harness::tempPath("several-large.kzr");
  std::string missing = harness::tempPath("several-missing.kzr");
  kzrw::writeFile(tiny, tinyModel());
  kzrw::writeFile(large, largeLevel());
  Outcome r = runKzr({"info", tiny, missing, large});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, tiny + ":\n" + info(tiny).out + "\n" + large + ":\n" + info(large).out + "\n");
  EXPECT_EQ(r.err, "kzr: " + missing + ": No such file or directory\n");

  // As JSON: an array even for one archive; the reason both in its object and on stderr; a path
  // as text whatever its bytes, Latin-1 and control characters included.
  Outcome one = runKzr({"info", "--json", tiny});
  EXPECT_EQ(one.exitCode, 0);
  EXPECT_EQ(nlohmann::json::parse(one.out).size(), 1u);
  std::string latin1 = harness::tempPath("caf\xe9.kzr");
  kzrw::writeFile(latin1, tinyModel());
  std::string control = harness::tempPath("new\nline.kzr");
  Outcome j = runKzr({"info", "--json", latin1, control});
  EXPECT_EQ(j.exitCode, 1);
  EXPECT_EQ(j.err,
            "kzr: " + harness::tempPath("new\\x0aline.kzr") + ": No such file or directory\n");
  nlohmann::json doc;
  ASSERT_NO_THROW(doc = nlohmann::json::parse(j.out)) << j.out;  // it refuses bytes not UTF-8
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc[0]["path"], harness::tempPath("caf\xef\xbf\xbd.kzr"));
  EXPECT_EQ(doc[0]["strips"]["all"]["vertices"], 3);
  EXPECT_EQ(doc[1], (nlohmann::json{{"path", control}, {"reason", "No such file or directory"}}));
}

// -j runs the passes at once, one process each, and changes nothing of what is printed: the
// tables, the listing and the reasons come in the archives' order.
TEST(KzrInfo, JobsRunPassesAtOnceAndPrintTheSame) {
  std::string tiny = harness::tempPath("jobs-tiny.kzr");
  std::string large = harness::tempPath("jobs-large.kzr");
  std::string missing = harness::tempPath("jobs-missing.kzr");
  kzrw::writeFile(tiny, tinyModel());
  kzrw::writeFile(large, largeLevel());
  const std::vector<std::vector<std::string>> commands = {
      {"info", large, missing, tiny, KZR_DEMO_ARCHIVE},
      {"info", "--json", large, missing, tiny},
      {"calls", "--notes", tiny},
      {"export", large, missing, tiny, "-o", harness::tempPath("jobs-scenes")},
  };
  for (const std::vector<std::string>& command : commands) {
    Outcome one = runKzr(command);
    std::vector<std::string> atOnce = command;
    atOnce.insert(atOnce.begin() + 1, {"-j", "3"});
    Outcome three = runKzr(atOnce);
    EXPECT_EQ(three.exitCode, one.exitCode) << command[0];
    EXPECT_EQ(three.out, one.out) << command[0];
    EXPECT_EQ(three.err, one.err) << command[0];
  }
}

// Without the notes' lines the listing is kzr calls' byte for byte. The notes name each entry as
// the export names its node, and each strip by the encoding kzr info counts it under.
TEST(KzrCalls, NotesAddOnlyCommentLinesThatMatchTheExportAndTheFigures) {
  for (const std::string& path : testArchivePaths()) {
    SCOPED_TRACE(path);
    Outcome noted = runKzr({"calls", "--notes", path});
    ASSERT_EQ(noted.exitCode, 0) << noted.err;
    std::string withoutNotes;
    Lines entries;
    std::map<std::string, long long> strips;
    Lines all = lines(noted.out);
    for (std::size_t i = 0; i < all.size(); ++i) {
      const std::string& line = all[i];
      if (line.rfind("# entry ", 0) == 0) {
        entries.push_back(line.substr(2));
      } else if (line.rfind("# strip, ", 0) == 0) {
        ++strips[line.substr(9)];
        EXPECT_EQ(i + 1 < all.size() ? all[i + 1] : "", harness::BEGIN);
      } else {
        EXPECT_NE(line.rfind('#', 0), 0u) << line;
        if (line == harness::BEGIN) {
          EXPECT_EQ(i > 0 ? all[i - 1].rfind("# strip, ", 0) : 1, 0u);
        }
        withoutNotes += line + "\n";
      }
    }
    EXPECT_EQ(withoutNotes, calls(path).out);

    nlohmann::json figures = nlohmann::json::parse(runKzr({"info", "--json", path}).out)[0];
    for (const char* encoding : {"float", "short", "unknown"}) {
      EXPECT_EQ(strips[encoding], figures["strips"][encoding]["strips"]) << encoding;
    }

    std::string scene = harness::tempPath("notes.gltf");
    Outcome exported = runKzr({"export", path, "-o", scene});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    std::ifstream in(scene);
    Lines nodes;
    for (const nlohmann::json& node : nlohmann::json::parse(in).value("nodes", nlohmann::json())) {
      nodes.push_back(node["name"]);
    }
    EXPECT_EQ(entries, nodes);
  }
}

// The word kzr did not know is named before anything it then missed, with the nearest name
// when one is close; each message is one line of kzr's own, with status 2.
TEST(KzrUsage, ErrorsNameTheUnknownWordAndTheNearestName) {
  const std::string demo = KZR_DEMO_ARCHIVE;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"inf", demo}, "'inf' is not a subcommand; did you mean 'info'?"},
      {{"clals", demo}, "'clals' is not a subcommand; did you mean 'calls'?"},
      {{"rendr", demo, "-o", "x.png"}, "'rendr' is not a subcommand; did you mean 'render'?"},
      {{"exp", demo}, "'exp' is not a subcommand; did you mean 'export'?"},
      {{"help", "rendr"}, "'rendr' is not a subcommand; did you mean 'render'?"},
      // -o is missing too, but the typo is the likelier cause
      {{"render", "a.kzr", "--kyes"},
       "'--kyes' is not an option of 'kzr render'; did you mean '--keys'?"},
      {{"render", "a.kzr", "--kyes=wa", "-o", "a.png"},
       "'--kyes' is not an option of 'kzr render'; did you mean '--keys'?"},
      {{"info", "--jsno", demo}, "'--jsno' is not an option of 'kzr info'; did you mean '--json'?"},
      {{"calls", demo, "--note"},
       "'--note' is not an option of 'kzr calls'; did you mean '--notes'?"},
      {{"info", demo, "-x"}, "'-x' is not an option of 'kzr info'; see 'kzr info --help'"},
      {{"--kyes", "info", demo}, "'--kyes' is not an option of 'kzr'; see 'kzr --help'"},
      {{"calls", demo, "b.kzr"},
       "unexpected argument 'b.kzr' for 'kzr calls'; see 'kzr calls --help'"},
      {{"info"}, "info: PATH is required; see 'kzr info --help'"},
      {{}, "a subcommand is required; see 'kzr --help'"},
      // The user's words as one line of text: no line feed splits it, no escape reaches the
      // terminal.
      {{"export", demo, "-o", "x\x1b[2Jy.obj"},
       "export: --output: must end in .glb (binary glTF), .gltf (JSON and .bin) or .html (a "
       "page): x\\x1b[2Jy.obj; see 'kzr export --help'"},
      {{"info", "--js\non", demo},
       "'--js\\x0aon' is not an option of 'kzr info'; did you mean "
       "'--json'?"},
      {{"help", "re\nnder"}, "'re\\x0ander' is not a subcommand; did you mean 'render'?"},
  };
  for (const Case& c : cases) {
    Outcome r = runKzr(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kzr: " + c.message + "\n");
  }
  // Far from every name: the subcommands there are, whichever they are.
  Outcome far = runKzr({"bogus"});
  EXPECT_EQ(far.err.rfind("kzr: 'bogus' is not a subcommand; the subcommands are info, calls, ", 0),
            0u)
      << far.err;
}

}  // namespace
