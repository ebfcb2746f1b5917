// kzr export as a user runs it, read back with the glTF library and compared with the viewer's
// own pass over the same archive, captured in this process: nodes, triangles and colours. Then
// the command's failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive_path/archive_path.h"
#include "capture/capture.h"
#include "export_archives.h"
#include "gltf_triangles.h"
#include "kzr_runner.h"

namespace {

using gltf_read::Corner;
using gltf_read::Triangle;

using Outcome = harness::ChildResult;

using harness::runKzr;

std::string workPath(const std::string& name) {
  ::mkdir(KZR_EXPORT_WORK_DIR, 0777);
  return std::string(KZR_EXPORT_WORK_DIR) + "/" + name;
}

// What the pass draws, entry by entry, as GL sees it: each strip's vertices with the colour GL
// holds at each, and the normal and texture coordinate of the vertex's own record.
struct DrawnEntry {
  std::string name;
  std::vector<std::vector<Corner>> strips;
};

class PassRecorder : public capture::Consumer {
 public:
  std::vector<DrawnEntry> entries;

  void onModelEntry() override {
    char name[64];
    std::snprintf(name, sizeof name, "entry %d, model at 0x%x", capture::state().walk.entry,
                  capture::state().walk.modelStart);
    entries.push_back({name, {}});
  }
  void onCall(const capture::Call& call) override {
    const capture::Attributes& gl = capture::state().attributes;
    if (call.op == capture::Op::Begin) entries.back().strips.emplace_back();
    if (call.op == capture::Op::Normal) ownNormal_ = true;
    if (call.op == capture::Op::TexCoord) ownTexCoord_ = true;
    if (call.op != capture::Op::Vertex) return;
    Corner c;
    for (int i = 0; i < 3; ++i) c.position[i] = call.real(i);
    std::copy(gl.color, gl.color + 4, c.color.begin());
    c.hasNormal = ownNormal_;
    std::copy(gl.normal, gl.normal + 3, c.normal.begin());
    c.hasTexCoord = ownTexCoord_;
    std::copy(gl.texCoord, gl.texCoord + 2, c.texCoord.begin());
    entries.back().strips.back().push_back(c);
    ownNormal_ = ownTexCoord_ = false;
  }

 private:
  bool ownNormal_ = false, ownTexCoord_ = false;
};

std::vector<DrawnEntry> viewerPass(const std::string& path) {
  PassRecorder recorder;
  if (!setArchivePath(path)) throw std::runtime_error("path too long: " + path);
  capture::resetState();
  {
    capture::Attach attach(recorder);
    displayArchive();
  }
  return recorder.entries;
}

bool finite(const Corner& c) {
  return std::isfinite(c.position[0]) && std::isfinite(c.position[1]) &&
         std::isfinite(c.position[2]);
}

// The export's promise about the optional attributes: a unit normal where the record gave one
// with a direction, a texture coordinate where the record gave a finite one; a triangle keeps
// only what all three corners keep.
Corner promised(Corner c) {
  double length = std::hypot(double{c.normal[0]}, double{c.normal[1]}, double{c.normal[2]});
  c.hasNormal = c.hasNormal && std::isfinite(length) && length > 0;
  for (float& n : c.normal) n = c.hasNormal ? static_cast<float>(n / length) : 0;
  c.hasTexCoord = c.hasTexCoord && std::isfinite(c.texCoord[0]) && std::isfinite(c.texCoord[1]);
  if (!c.hasTexCoord) c.texCoord = {0, 0};
  return c;
}

// GL's triangles of each strip, every second one reversed, without the degenerate ones and
// those with a non-finite corner.
std::vector<Triangle> expectedTriangles(const DrawnEntry& entry) {
  std::vector<Triangle> out;
  for (const auto& strip : entry.strips) {
    for (std::size_t i = 0; i + 2 < strip.size(); ++i) {
      Triangle t = {promised(strip[i % 2 ? i + 1 : i]), promised(strip[i % 2 ? i : i + 1]),
                    promised(strip[i + 2])};
      bool degenerate = t[0].position == t[1].position || t[1].position == t[2].position ||
                        t[0].position == t[2].position;
      if (degenerate || !finite(t[0]) || !finite(t[1]) || !finite(t[2])) continue;
      bool normals = t[0].hasNormal && t[1].hasNormal && t[2].hasNormal;
      bool texCoords = t[0].hasTexCoord && t[1].hasTexCoord && t[2].hasTexCoord;
      for (Corner& c : t) {
        if (!normals) c.hasNormal = false, c.normal = {0, 0, 0};
        if (!texCoords) c.hasTexCoord = false, c.texCoord = {0, 0};
      }
      out.push_back(t);
    }
  }
  return out;
}

// In the order drawn, since the viewer has no depth buffer and the order is the picture.
// Normals compared to within float rounding of the unit vector; all else exactly.
void expectSameTriangles(std::vector<Triangle> actual, std::vector<Triangle> expected,
                         const std::string& where) {
  auto flatten = [](std::vector<Triangle>& ts, std::vector<std::array<float, 3>>& normals) {
    for (Triangle& t : ts) {
      for (Corner& c : t) {
        normals.push_back(c.normal);
        c.normal = {0, 0, 0};
      }
    }
  };
  ASSERT_EQ(actual.size(), expected.size()) << where;
  std::vector<std::array<float, 3>> actualNormals, expectedNormals;
  flatten(actual, actualNormals);
  flatten(expected, expectedNormals);
  for (std::size_t i = 0; i < actual.size(); ++i) {
    ASSERT_TRUE(actual[i] == expected[i]) << where << ": triangle " << i << " of " << actual.size();
  }
  for (std::size_t i = 0; i < actualNormals.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(actualNormals[i][k], expectedNormals[i][k], 1e-6) << where << " corner " << i;
    }
  }
}

// Writes the named test archive under a name of the test's own, since ctest runs the tests of
// this file side by side.
std::string writtenArchive(const std::string& test, const std::string& name) {
  for (const auto& archive : export_archives::all()) {
    if (archive.name != name) continue;
    std::string path = workPath(test + "-" + name + ".kzr");
    kzrw::writeFile(path, archive.bytes);
    return path;
  }
  throw std::runtime_error("no test archive " + name);
}

struct Exported {
  std::string name, archive;
};

// Each test writes the archives under its own names, so that one test's writing never meets
// another's reading.
std::vector<Exported> exportedArchives(const std::string& test) {
  std::vector<Exported> out = {{"demo", KZR_DEMO_ARCHIVE}};
  for (const auto& archive : export_archives::all()) {
    out.push_back({"round-trip-" + archive.name, writtenArchive(test, archive.name)});
  }
  return out;
}

// Every triangle is blended exactly when a corner of it is less than opaque.
void expectBlendedWhereTranslucent(const tinygltf::Model& model, const std::string& where) {
  for (const tinygltf::Mesh& mesh : model.meshes) {
    for (const tinygltf::Primitive& primitive : mesh.primitives) {
      bool blended = gltf_read::blended(model, primitive);
      for (const Triangle& triangle : gltf_read::primitiveTriangles(model, primitive)) {
        EXPECT_EQ(gltf_read::translucent(triangle), blended) << where << " " << mesh.name;
      }
    }
  }
}

// The scene's top: the entries' nodes themselves, or with --z-up the one root above them all.
void expectSceneTop(const tinygltf::Model& model, std::size_t entries, bool zUp,
                    const std::string& where) {
  ASSERT_EQ(model.scenes.size(), entries == 0 ? 0u : 1u) << where;
  if (entries == 0) return;
  std::vector<int> entryNodes;
  for (std::size_t i = 0; i < entries; ++i) entryNodes.push_back(static_cast<int>(i));
  if (!zUp) {
    EXPECT_EQ(model.scenes[0].nodes, entryNodes) << where;
    return;
  }
  ASSERT_EQ(model.nodes.size(), entries + 1) << where;
  EXPECT_EQ(model.scenes[0].nodes, (std::vector<int>{static_cast<int>(entries)})) << where;
  EXPECT_EQ(model.nodes.back().children, entryNodes) << where;
  EXPECT_EQ(model.nodes.back().rotation,
            (std::vector<double>{-std::sqrt(0.5), 0, 0, std::sqrt(0.5)}))
      << where;
}

TEST(ExportRoundTrip, NodesTrianglesAndColoursAreThoseThePassDraws) {
  for (const Exported& archive : exportedArchives("round-trip")) {
    std::vector<DrawnEntry> drawn = viewerPass(archive.archive);
    for (bool zUp : {false, true}) {
      for (const char* suffix : {".glb", ".gltf"}) {
        std::string name = archive.name + (zUp ? "-z-up" : "") + suffix;
        std::string output = workPath(name);
        std::vector<std::string> args = {"export", archive.archive, "-o", output};
        if (zUp) args.push_back("--z-up");
        Outcome outcome = runKzr(args);
        ASSERT_EQ(outcome.exitCode, 0) << name << ": " << outcome.err;
        tinygltf::Model model = gltf_read::load(output);
        ASSERT_EQ(model.nodes.size(), drawn.size() + (zUp && !drawn.empty() ? 1 : 0)) << name;
        expectSceneTop(model, drawn.size(), zUp, name);
        for (std::size_t i = 0; i < drawn.size(); ++i) {
          const tinygltf::Node& node = model.nodes[i];
          EXPECT_EQ(node.name, drawn[i].name);
          EXPECT_TRUE(node.rotation.empty() && node.children.empty()) << name;
          std::vector<Triangle> expected = expectedTriangles(drawn[i]);
          std::vector<Triangle> actual;
          if (node.mesh >= 0) actual = gltf_read::meshTriangles(model, node.mesh);
          EXPECT_EQ(node.mesh >= 0, !expected.empty()) << drawn[i].name;
          expectSameTriangles(actual, expected, name + " " + drawn[i].name);
        }
        expectBlendedWhereTranslucent(model, name);
      }
    }
  }
}

TEST(ExportRoundTrip, ModelsNamedTwiceShareAMeshOnlyWhenDrawnAlike) {
  Outcome outcome = runKzr(
      {"export", writtenArchive("share", "duplicated-entries"), "-o", workPath("duplicated.glb")});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  tinygltf::Model model = gltf_read::load(workPath("duplicated.glb"));
  std::vector<int> meshes;
  for (const auto& node : model.nodes) meshes.push_back(node.mesh);
  // Entries 0 and 3 name the model with colours of its own; entries 2 and 5 the bare model,
  // after the red and after the blue one.
  EXPECT_EQ(meshes, (std::vector<int>{0, 1, 2, 0, 3, 4}));
  EXPECT_EQ(model.meshes.size(), 5u);
  auto alphaModes = [&](int mesh) {
    std::vector<std::string> modes;
    for (const tinygltf::Primitive& primitive : model.meshes.at(mesh).primitives) {
      modes.push_back(model.materials.at(static_cast<std::size_t>(primitive.material)).alphaMode);
    }
    return modes;
  };
  using Modes = std::vector<std::string>;
  EXPECT_EQ(alphaModes(0), Modes{"OPAQUE"});
  EXPECT_EQ(alphaModes(1), Modes{"BLEND"});  // the red model is half transparent
  EXPECT_EQ(alphaModes(2), Modes{"BLEND"});  // and so is the bare one drawn after it
  EXPECT_EQ(alphaModes(4), Modes{"OPAQUE"});
  EXPECT_EQ(outcome.out, workPath("duplicated.glb") + ": 6 nodes, 5 meshes, 14 triangles\n");
}

TEST(ExportRoundTrip, ReportsTheVerticesLeftOut) {
  std::string archive = writtenArchive("left-out", "nan-positions");
  Outcome outcome = runKzr({"export", archive, "-o", workPath("nan.glb")});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.err,
            "kzr: " + archive + ": 6 vertices with an infinite or NaN coordinate left out\n");
}

// Unreadable archives: tests/kzr/cli/unreadable_test.cpp, for every subcommand.
TEST(ExportCommand, FailsOnOutputsItCannotWriteAndOnWrongUsage) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;  // its start
  } cases[] = {
      {{"export", KZR_DEMO_ARCHIVE, "-o", workPath("no/such/folder.glb")},
       1,
       "kzr: " + workPath("no/such/folder.glb") + ": No such file or directory\n"},
      {{"export", KZR_DEMO_ARCHIVE}, 2, ""},  // no output named
      {{"export"}, 2, ""},
  };
  // An output that would replace the archive, itself or as the .bin beside a .gltf.
  struct Replaced {
    std::string archive, output;
  } replaced[] = {{workPath("kept.glb"), workPath("kept.glb")},
                  {workPath("kept.bin"), workPath("kept.gltf")}};
  for (const auto& [archive, output] : replaced) {
    kzrw::writeFile(archive, {1, 2, 3});
    Outcome outcome = runKzr({"export", archive, "-o", output});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.err, "kzr: " + archive + ": is an archive to export; not replaced\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(std::filesystem::file_size(archive), 3u);
  }
  for (const Case& c : cases) {
    Outcome outcome = runKzr(c.args);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.args.size() << " " << outcome.err;
    if (!c.err.empty()) {
      EXPECT_EQ(outcome.err, c.err);
    }
    EXPECT_EQ(outcome.out, "");
  }
  Outcome help = runKzr({"export", "--help"});
  EXPECT_NE(help.out.find("--z-up"), std::string::npos);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("OUT.gltf"), std::string::npos);
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Several archives into a folder: NAME.glb each, the file and the lines that the archive alone
// gives, in the order of the archives, and nothing else left in the folder.
TEST(ExportCommand, SeveralArchivesGoIntoTheFolderAsEachWouldAlone) {
  std::vector<std::string> archives = {KZR_DEMO_ARCHIVE, workPath("folder-missing.kzr")};
  for (const auto& archive : export_archives::all())
    archives.push_back(writtenArchive("folder", archive.name));
  std::string folder = workPath("several");
  std::filesystem::remove_all(folder);
  std::vector<std::string> args = {"export"};
  args.insert(args.end(), archives.begin(), archives.end());
  args.insert(args.end(), {"-o", folder});
  Outcome together = runKzr(args);
  EXPECT_EQ(together.exitCode, 1);

  std::string lines, errors;
  std::size_t files = 0;
  for (const std::string& archive : archives) {
    if (archive == archives[1]) {
      errors += "kzr: " + archive + ": No such file or directory\n";
      continue;
    }
    std::string name = std::filesystem::path(archive).stem().string() + ".glb";
    std::string alone = workPath("alone-" + name);
    Outcome single = runKzr({"export", archive, "-o", alone});
    ASSERT_EQ(single.exitCode, 0) << single.err;
    EXPECT_EQ(fileBytes(folder + "/" + name), fileBytes(alone)) << name;
    lines += folder + "/" + name + single.out.substr(alone.size());
    errors += single.err;  // the vertices left out
    ++files;
  }
  EXPECT_EQ(together.out, lines);
  EXPECT_EQ(together.err, errors);
  std::size_t found = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().extension(), ".glb") << entry.path();
    ++found;
  }
  EXPECT_EQ(found, files);
}

// Written directly, a .glb's bytes are those of the file renamed into place: through the pipe of
// standard output (the kernel's copy into a pipe) and appended to a file on standard output
// (which the kernel does not copy into, so kzr copies through a buffer).
TEST(ExportCommand, AGlbWrittenDirectlyHoldsTheBytesOfTheFile) {
  const std::string before = "earlier bytes";
  for (const Exported& archive : exportedArchives("direct")) {
    for (bool zUp : {false, true}) {
      std::string name = archive.name + (zUp ? "-z-up" : "");
      std::string file = workPath("direct-" + name + ".glb");
      std::vector<std::string> args = {"export", archive.archive, "-o", file};
      if (zUp) args.push_back("--z-up");
      ASSERT_EQ(runKzr(args).exitCode, 0) << name;
      const std::string expected = fileBytes(file);

      args[3] = "-";
      Outcome piped = runKzr(args);
      EXPECT_EQ(piped.exitCode, 0) << name << ": " << piped.err;
      EXPECT_TRUE(piped.out == expected) << name << ": " << piped.out.size() << " bytes";

      std::string appended = workPath("appended-" + name + ".glb");
      std::ofstream(appended, std::ios::binary) << before;
      Outcome onAppend = runKzr(
          args,
          harness::through({"/bin/sh", "-c", "f=$1; shift; exec \"$@\" >>\"$f\"", "sh", appended}));
      EXPECT_EQ(onAppend.exitCode, 0) << name << ": " << onAppend.err;
      EXPECT_TRUE(fileBytes(appended) == before + expected) << name;
    }
  }
}

// A page has no up, and --html names the form of a folder's files: into a folder, each page is
// the one its archive would get alone.
TEST(ExportCommand, PagesIntoAFolderWithHtmlAndNoUp) {
  std::string folder = workPath("pages"), existing = workPath("pages-existing");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(existing);
  struct Refused {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"--z-up", "-o", workPath("up.html")}, "--z-up is for glTF files"},
      {{"--html", "-o", workPath("page.glb")}, "--html writes pages"},
      {{"--html", "--z-up", "-o", existing}, "--z-up is for glTF files"},
  };
  for (const Refused& r : refused) {
    std::vector<std::string> args = {"export", KZR_DEMO_ARCHIVE};
    args.insert(args.end(), r.args.begin(), r.args.end());
    Outcome outcome = runKzr(args);
    EXPECT_EQ(outcome.exitCode, 2) << r.err;
    EXPECT_NE(outcome.err.find(r.err), std::string::npos) << outcome.err;
  }
  EXPECT_FALSE(std::filesystem::exists(workPath("up.html")));
  EXPECT_TRUE(std::filesystem::is_empty(existing));

  std::string other = writtenArchive("pages", "every-field");
  Outcome together = runKzr({"export", KZR_DEMO_ARCHIVE, other, "-o", folder, "--html"});
  ASSERT_EQ(together.exitCode, 0) << together.err;
  for (const std::string& archive : {std::string(KZR_DEMO_ARCHIVE), other}) {
    std::string name = std::filesystem::path(archive).stem().string() + ".html";
    Outcome alone = runKzr({"export", archive, "-o", workPath("alone-" + name)});
    ASSERT_EQ(alone.exitCode, 0) << alone.err;
    EXPECT_EQ(fileBytes(folder + "/" + name), fileBytes(workPath("alone-" + name))) << name;
  }
}

TEST(ExportCommand, OneOutputNameMustSayGlbOrGltf) {
  std::string folder = workPath("an-existing-folder.glb.d");
  std::filesystem::create_directories(folder);
  struct Case {
    std::string output;
    bool refused;
  } cases[] = {
      {"demo.obj", true},   {"demo", true},      {"demo.glb.part", true}, {"demo.gl", true},
      {".glbx", true},      {"demo.glb", false}, {"demo.GLB", false},     {"demo.gltf", false},
      {"demo.GlTf", false}, {"demo.htm", true},  {"demo.html", false},    {"demo.HTML", false},
  };
  for (const Case& c : cases) {
    std::string output = workPath("named-" + c.output);
    std::filesystem::remove(output);
    Outcome outcome = runKzr({"export", KZR_DEMO_ARCHIVE, "-o", output});
    if (c.refused) {
      EXPECT_EQ(outcome.exitCode, 2) << c.output;
      EXPECT_NE(outcome.err.find(".glb"), std::string::npos) << outcome.err;
      EXPECT_NE(outcome.err.find(".gltf"), std::string::npos) << outcome.err;
      EXPECT_NE(outcome.err.find(".html"), std::string::npos) << outcome.err;
      EXPECT_NE(outcome.err.find(output), std::string::npos) << outcome.err;
      EXPECT_FALSE(std::filesystem::exists(output)) << c.output;
    } else {
      EXPECT_EQ(outcome.exitCode, 0) << c.output << ": " << outcome.err;
      EXPECT_TRUE(std::filesystem::exists(output)) << c.output;
    }
  }
  // A folder is not refused for its name: the name rule is for one file.
  Outcome outcome = runKzr({"export", KZR_DEMO_ARCHIVE, "-o", folder});
  EXPECT_NE(outcome.exitCode, 2) << outcome.err;
  EXPECT_EQ(outcome.err.find("must end in"), std::string::npos) << outcome.err;
}

}  // namespace
