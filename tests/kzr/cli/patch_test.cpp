// kzr patch as a user and a script run it: an export with --records changed by another program
// (tinygltf here, as a script would) or a JSON list, written back into the archive; what comes
// back unedited, what changes in the calls and the picture, and every refusal.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive_writer.h"
#include "export_archives.h"
#include "kzr_runner.h"

namespace {

namespace fs = std::filesystem;
using kzrw::Bytes;
using kzrw::operator+;

// Each test's own folder, so that tests run side by side never share a file.
fs::path WORK;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

harness::ChildResult kzr(const std::vector<std::string>& args) { return harness::runKzr(args); }

int exitStatus(const harness::ChildResult& result) {
  return WIFEXITED(result.status) ? WEXITSTATUS(result.status) : -1;
}

kzrw::Vertex vertex(float x, float y, std::uint32_t rgba) { return kzrw::vertexAt(x, y, 1, rgba); }

// A strip of `count` vertices zigzagging right from (x, y), 16 units apart.
std::vector<kzrw::Vertex> zigzag(int count, float x, float y, std::uint32_t rgba) {
  std::vector<kzrw::Vertex> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(vertex(x + 16.0f * static_cast<float>(i / 2),
                         y + 16.0f * static_cast<float>(i % 2), rgba + 0x10203000u * i));
  }
  return out;
}

Bytes stripMesh(std::uint32_t flags, int command, const std::vector<kzrw::Vertex>& vertices) {
  return kzrw::mesh(flags, kzrw::displayList({kzrw::strip(command, flags, vertices)}));
}

constexpr std::uint32_t POSITION_COLOR = VF_POSITION | VF_COLOR;

// Model 0: a float strip at y -100 and a short strip at y -40, each drawn once. Model 1, named
// by entries 1 and 2: a strip of positions alone at y 40, drawn in the colour carried into it
// (model 0's last, then model 1's own red), and a red float strip at y 80.
Bytes patchableArchive() {
  Bytes first =
      kzrw::model({stripMesh(POSITION_COLOR, CMD_STRIP_FLOAT, zigzag(4, -100, -100, 0x204060FFu)),
                   stripMesh(VF_MATRIX_INDEX | POSITION_COLOR | VF_NORMAL, CMD_STRIP_SHORT,
                             zigzag(4, -100, -40, 0x80402080u))});
  Bytes shared =
      kzrw::model({stripMesh(VF_POSITION, CMD_STRIP_FLOAT, zigzag(3, -100, 40, 0)),
                   stripMesh(POSITION_COLOR, CMD_STRIP_FLOAT, zigzag(3, -100, 80, 0xFF0000FFu))});
  kzrw::ArchiveLayout layout;
  layout.offsets = {0, static_cast<std::uint32_t>(first.size()),
                    static_cast<std::uint32_t>(first.size())};
  return kzrw::archive(first + shared, layout);
}

// 256 vertices whose channels take every byte value, alpha among them.
Bytes everyColourArchive() {
  std::vector<kzrw::Vertex> vertices;
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t rgba = (i << 24) | ((255 - i) << 16) | (((i * 37) & 255) << 8) | i;
    vertices.push_back(vertex(-120.0f + static_cast<float>(i), i % 2 ? 10.0f : -10.0f, rgba));
  }
  return kzrw::archive({kzrw::model({stripMesh(POSITION_COLOR, CMD_STRIP_FLOAT, vertices)})});
}

fs::path written(const std::string& name, const Bytes& bytes) {
  fs::path path = WORK / name;
  kzrw::writeFile(path.string(), bytes);
  return path;
}

class Patch : public ::testing::Test {
 protected:
  void SetUp() override {
    WORK = fs::path(KZR_PATCH_WORK_DIR) /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(WORK);
    fs::create_directories(WORK);
    archive_ = written("patchable.kzr", patchableArchive());
  }

  // kzr export --records of `archive` into NAME.
  fs::path exported(const fs::path& archive, const std::string& name,
                    std::vector<std::string> more = {}) {
    fs::path out = WORK / name;
    std::vector<std::string> args = {"export", archive.string(), "-o", out.string(), "--records"};
    args.insert(args.end(), more.begin(), more.end());
    harness::ChildResult result = kzr(args);
    EXPECT_EQ(exitStatus(result), 0) << result.err;
    return out;
  }

  harness::ChildResult patch(const fs::path& archive, const fs::path& edits, const fs::path& out,
                             std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"patch", archive.string(), edits.string(), "-o", out.string()};
    args.insert(args.end(), more.begin(), more.end());
    return kzr(args);
  }

  // Patching with `edits` is refused, with `reason` among the lines, and nothing is written.
  void expectRefused(const fs::path& edits, const std::string& reason,
                     std::vector<std::string> more = {}) {
    fs::path out = WORK / "refused.kzr";
    fs::remove(out);
    harness::ChildResult result = patch(archive_, edits, out, more);
    EXPECT_EQ(exitStatus(result), 1) << result.err;
    EXPECT_NE(result.err.find(reason), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("nothing written"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(out));
  }

  fs::path archive_;
};

// The first vertex record the export names with this position.
std::int64_t recordAt(const fs::path& glb, float x, float y) {
  tinygltf::Model model;
  std::string error, warning;
  tinygltf::TinyGLTF().LoadBinaryFromFile(&model, &error, &warning, glb.string());
  for (const tinygltf::Mesh& mesh : model.meshes) {
    for (const tinygltf::Primitive& primitive : mesh.primitives) {
      auto at = [&](const char* name, std::size_t i, std::size_t size) {
        const tinygltf::Accessor& a = model.accessors[primitive.attributes.at(name)];
        const tinygltf::BufferView& v = model.bufferViews[a.bufferView];
        return model.buffers[0].data.data() + v.byteOffset + a.byteOffset + size * i;
      };
      std::size_t count = model.accessors[primitive.attributes.at("POSITION")].count;
      for (std::size_t i = 0; i < count; ++i) {
        float p[3];
        std::uint16_t r[2];
        std::memcpy(p, at("POSITION", i, 12), 12);
        std::memcpy(r, at("_KZR_RECORD", i, 4), 4);
        if (p[0] == x && p[1] == y) return r[0] + 65536 * std::int64_t{r[1]};
      }
    }
  }
  ADD_FAILURE() << "no vertex at " << x << ", " << y;
  return -1;
}

// Loads the export, lets `edit` change it as another program would, and writes it as NAME.
fs::path edited(const fs::path& glb, const std::string& name,
                const std::function<void(tinygltf::Model&)>& edit) {
  tinygltf::Model model;
  std::string error, warning;
  EXPECT_TRUE(tinygltf::TinyGLTF().LoadBinaryFromFile(&model, &error, &warning, glb.string()))
      << error;
  edit(model);
  fs::path out = glb.parent_path() / name;
  EXPECT_TRUE(
      tinygltf::TinyGLTF().WriteGltfSceneToFile(&model, out.string(), false, true, false, true));
  return out;
}

// Element `i` of attribute `name` of the first primitive of mesh `mesh`.
unsigned char* element(tinygltf::Model& model, int mesh, const char* name, std::size_t i,
                       std::size_t size) {
  const tinygltf::Accessor& a = model.accessors[model.meshes[mesh].primitives[0].attributes[name]];
  const tinygltf::BufferView& v = model.bufferViews[a.bufferView];
  return model.buffers[0].data.data() + v.byteOffset + a.byteOffset + size * i;
}

// The lines of `kzr calls` that differ between two archives, as pairs; the listings must be
// equally long.
std::vector<std::pair<std::string, std::string>> changedCalls(const fs::path& a,
                                                              const fs::path& b) {
  std::vector<std::string> before = linesOf(kzr({"calls", a.string()}).out);
  std::vector<std::string> after = linesOf(kzr({"calls", b.string()}).out);
  EXPECT_EQ(before.size(), after.size());
  std::vector<std::pair<std::string, std::string>> changed;
  for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
    if (before[i] != after[i]) changed.emplace_back(before[i], after[i]);
  }
  return changed;
}

// Every byte that differs between two files lies in one of `fields` (offset, size).
void expectOnlyFieldsDiffer(const fs::path& a, const fs::path& b,
                            const std::vector<std::pair<std::int64_t, int>>& fields) {
  std::string x = readText(a), y = readText(b);
  ASSERT_EQ(x.size(), y.size());
  int differing = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] == y[i]) continue;
    ++differing;
    bool inField = std::any_of(fields.begin(), fields.end(), [&](const auto& field) {
      return static_cast<std::int64_t>(i) >= field.first &&
             static_cast<std::int64_t>(i) < field.first + field.second;
    });
    EXPECT_TRUE(inField) << "byte " << i << " changed";
  }
  EXPECT_GT(differing, 0);
}

TEST_F(Patch, AnUneditedExportGivesBackTheArchiveByteForByte) {
  std::vector<std::pair<std::string, Bytes>> archives = {{"patchable", patchableArchive()},
                                                         {"every-colour", everyColourArchive()}};
  archives.emplace_back("demo", [] {
    std::string demo = readText(KZR_DEMO_ARCHIVE);
    return Bytes(demo.begin(), demo.end());
  }());
  for (const export_archives::NamedArchive& named : export_archives::all()) {
    archives.emplace_back(named.name, named.bytes);
  }
  for (const auto& [name, bytes] : archives) {
    fs::path archive = written(name + ".kzr", bytes);
    for (const char* form : {".glb", ".gltf"}) {
      for (std::vector<std::string> up : {std::vector<std::string>{}, {"--z-up"}}) {
        SCOPED_TRACE(name + form + (up.empty() ? "" : " --z-up"));
        fs::path glb = exported(archive, name + "-records" + form, up);
        fs::path out = WORK / (name + "-unedited.kzr");
        harness::ChildResult result = patch(archive, glb, out);
        EXPECT_EQ(exitStatus(result), 0) << result.err;
        EXPECT_EQ(readText(out), readText(archive));
        EXPECT_NE(result.out.find("0 records changed"), std::string::npos) << result.out;
      }
    }
  }
}

// Every colour byte comes back from COLOR_0 as it went in, also after a program has read and
// rewritten the whole file.
TEST_F(Patch, EveryColourByteComesBackFromARewrittenExport) {
  fs::path archive = written("every-colour.kzr", everyColourArchive());
  fs::path glb = edited(exported(archive, "every-colour.glb"), "every-colour-rewritten.glb",
                        [](tinygltf::Model&) {});
  fs::path out = WORK / "every-colour-patched.kzr";
  harness::ChildResult result = patch(archive, glb, out);
  EXPECT_EQ(exitStatus(result), 0) << result.err;
  EXPECT_EQ(readText(out), readText(archive));
}

TEST_F(Patch, AScriptsJsonListChangesExactlyItsRecords) {
  fs::path glb = exported(archive_, "patchable.glb");
  std::int64_t floatRecord = recordAt(glb, -84, -84);   // float strip, vertex 3
  std::int64_t shortRecord = recordAt(glb, -100, -40);  // short strip, vertex 0
  fs::path edits = WORK / "script.json";
  writeText(edits, "[{\"record\": " + std::to_string(floatRecord) +
                       ", \"position\": [-84.5, -80.25, 2], \"colour\": [1, 2, 3, 4]},\n"
                       " {\"record\": " +
                       std::to_string(shortRecord) + ", \"position\": [-101, -41, -7]}]");

  harness::ChildResult dry = kzr({"patch", archive_.string(), edits.string(), "--dry-run"});
  EXPECT_EQ(exitStatus(dry), 0) << dry.err;
  EXPECT_EQ(dry.out, "record " + std::to_string(floatRecord) +
                         " position: (-84, -84, 1) -> (-84.5, -80.25, 2)\n"
                         "record " +
                         std::to_string(floatRecord) +
                         " colour: (80, 160, 240, 255) -> (1, 2, 3, 4)\n"
                         "record " +
                         std::to_string(shortRecord) +
                         " position: (-100, -40, 1) -> (-101, -41, -7)\n" + archive_.string() +
                         ": 2 records would change (2 positions, 1 colour); nothing written\n");
  harness::ChildResult json =
      kzr({"patch", archive_.string(), edits.string(), "--dry-run", "--json"});
  EXPECT_NE(json.out.find("{\"record\":" + std::to_string(shortRecord) +
                          ",\"field\":\"position\",\"old\":[-100.0,-40.0,1.0],\"new\":[-101.0,-"
                          "41.0,-7.0]}"),
            std::string::npos)
      << json.out;

  fs::path out = WORK / "script.kzr";
  harness::ChildResult result = patch(archive_, edits, out);
  ASSERT_EQ(exitStatus(result), 0) << result.err;
  EXPECT_EQ(result.out, out.string() + ": 2 records changed (2 positions, 1 colour)\n");
  // The float record's position and colour; the short record's bytes 2 and 3 of each component
  // (after its matrix index byte).
  expectOnlyFieldsDiffer(
      archive_, out,
      {{floatRecord, 16}, {shortRecord + 3, 2}, {shortRecord + 7, 2}, {shortRecord + 11, 2}});
  using Change = std::pair<std::string, std::string>;
  EXPECT_EQ(changedCalls(archive_, out),
            (std::vector<Change>{
                {"glColor4ub(0x50, 0xa0, 0xf0, 0xff)", "glColor4ub(0x01, 0x02, 0x03, 0x04)"},
                {"glVertex3f(-84, -84, 1)", "glVertex3f(-84.5, -80.25, 2)"},
                {"glVertex3f(-100, -40, 1)", "glVertex3f(-101, -41, -7)"}}));
}

// The picture changes only inside the box of the triangles that use the moved vertex.
// A colour as glTF stores it: the byte's linear light as unorm16, computed here from the
// sRGB transfer function rather than taken from kzr.
std::uint16_t storedColour(std::uint8_t byte) {
  double value = byte / 255.0;
  double linear = value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  return static_cast<std::uint16_t>(std::lround(linear * 65535));
}

// A vertex moved and another repainted in the export, as a user's tools would: the calls change
// in exactly those values, and the picture only where their triangles are.
TEST_F(Patch, TheRenderChangesOnlyWhereTheEditedTrianglesAre) {
  fs::path glb = exported(archive_, "render.glb");
  fs::path edits = edited(glb, "render-edited.glb", [](tinygltf::Model& model) {
    float moved[3] = {-90, -110, 1};  // vertex 1 of the float strip, from (-100, -84)
    std::memcpy(element(model, 0, "POSITION", 1, 12), moved, 12);
    std::uint16_t painted[4] = {storedColour(1), storedColour(2), storedColour(3), 65535};
    std::memcpy(element(model, 0, "COLOR_0", 3, 8), painted, 8);  // vertex 3, at (-84, -84)
  });
  fs::path out = WORK / "render.kzr";
  ASSERT_EQ(exitStatus(patch(archive_, edits, out)), 0);
  using Change = std::pair<std::string, std::string>;
  EXPECT_EQ(changedCalls(archive_, out),
            (std::vector<Change>{
                {"glVertex3f(-100, -84, 1)", "glVertex3f(-90, -110, 1)"},
                {"glColor4ub(0x50, 0xa0, 0xf0, 0xff)", "glColor4ub(0x01, 0x02, 0x03, 0xff)"}}));
  auto picture = [](const fs::path& archive) {
    fs::path png = archive.string() + ".png";
    EXPECT_EQ(exitStatus(kzr({"render", archive.string(), "-o", png.string()})), 0);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<unsigned char> pixels;
    if (png_image_begin_read_from_file(&image, png.c_str())) {
      image.format = PNG_FORMAT_RGB;
      pixels.resize(PNG_IMAGE_SIZE(image));
      png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    }
    return pixels;
  };
  std::vector<unsigned char> before = picture(archive_), after = picture(out);
  ASSERT_EQ(before.size(), 256u * 256 * 3);
  ASSERT_EQ(after.size(), before.size());
  // Its triangles span x -100 to -84 and y -110 to -84 before and after; a pixel at (x, y) of
  // the level lies at column 128 + x and row 128 - y.
  int changed = 0;
  for (int row = 0; row < 256; ++row) {
    for (int column = 0; column < 256; ++column) {
      std::size_t at = 3 * static_cast<std::size_t>(row * 256 + column);
      if (std::equal(&before[at], &before[at] + 3, &after[at])) continue;
      ++changed;
      EXPECT_TRUE(column >= 28 - 1 && column <= 44 + 1 && row >= 212 - 1 && row <= 238 + 1)
          << column << ", " << row;
    }
  }
  EXPECT_GT(changed, 20);
}

TEST_F(Patch, ShortStripsTakeWholeNumbersAndRoundOnlyWhenAsked) {
  fs::path glb = exported(archive_, "short.glb");
  std::int64_t record = recordAt(glb, -84, -24);  // short strip, vertex 3
  fs::path edits = WORK / "short.json";
  writeText(edits, "[{\"record\": " + std::to_string(record) + ", \"position\": [-84.4, -24, 1]}]");
  expectRefused(edits, "record " + std::to_string(record) +
                           " (entry 0, strip 1, vertex 3): its strip is short-encoded, which "
                           "holds whole numbers from -32768 to 32767, not -84.4 (--round");
  fs::path out = WORK / "short-rounded.kzr";
  EXPECT_EQ(exitStatus(patch(archive_, edits, out, {"--round"})), 0);
  EXPECT_EQ(readText(out), readText(archive_));  // -84.4 rounds to what is there
  writeText(edits, "[{\"record\": " + std::to_string(record) + ", \"position\": [40000, 0, 0]}]");
  expectRefused(edits, "not 40000", {"--round"});
}

TEST_F(Patch, ARecordDrawnTwiceTakesOnlyOneEdit) {
  fs::path glb = exported(archive_, "shared.glb");
  // Entries 1 and 2 draw model 1's first strip in different carried colours: two meshes whose
  // vertices name the same records.
  fs::path moved = edited(glb, "shared-moved.glb", [](tinygltf::Model& model) {
    float position[3] = {-99, 41, 1};
    std::memcpy(element(model, 1, "POSITION", 0, 12), position, 12);
  });
  expectRefused(moved,
                "drawn more than once, and its uses are edited differently: mesh 1, primitive 0, "
                "vertex 0 gives position (-99, 41, 1), mesh 2, primitive 0, vertex 0 gives "
                "position (-100, 40, 1)");
  fs::path both = edited(moved, "shared-both.glb", [](tinygltf::Model& model) {
    float position[3] = {-99, 41, 1};
    std::memcpy(element(model, 2, "POSITION", 0, 12), position, 12);
  });
  fs::path out = WORK / "shared.kzr";
  harness::ChildResult result = patch(archive_, both, out);
  EXPECT_EQ(exitStatus(result), 0) << result.err;
  EXPECT_EQ(changedCalls(archive_, out).size(), 2u);  // once in each entry
  fs::path painted = edited(glb, "shared-painted.glb", [](tinygltf::Model& model) {
    std::uint16_t black[4] = {0, 0, 0, 65535};
    std::memcpy(element(model, 1, "COLOR_0", 0, 8), black, 8);
  });
  expectRefused(painted,
                "mesh 1, primitive 0, vertex 0 changes its colour, which its record "
                "does not hold: the mesh's flags lack VF_COLOR");
}

TEST_F(Patch, WhatCannotBeMatchedIsRefusedWithItsReason) {
  fs::path glb = exported(archive_, "refusals.glb");
  std::int64_t size = static_cast<std::int64_t>(fs::file_size(archive_));
  struct Row {
    const char* name;
    std::function<void(tinygltf::Model&)> edit;
    std::string reason;
  };
  std::vector<Row> rows = {
      {"fewer vertices",
       [](tinygltf::Model& model) {
         for (const auto& [name, accessor] : model.meshes[0].primitives[0].attributes) {
           --model.accessors[accessor].count;
         }
       },
       "mesh 0, primitive 0: the vertex count changed: 3 vertices where the export has 4"},
      {"no record attribute",
       [](tinygltf::Model& model) {
         model.meshes[1].primitives[0].attributes.erase("_KZR_RECORD");
       },
       "mesh 1, primitive 0: its vertices lack their record attribute _KZR_RECORD"},
      {"a record outside the archive",
       [](tinygltf::Model& model) {
         std::uint16_t far[2] = {0, 0x7000};
         std::memcpy(element(model, 0, "_KZR_RECORD", 2, 4), far, 4);
       },
       "vertex 2 names record " + std::to_string(0x70000000) + ", outside the archive (" +
           std::to_string(size) + " bytes)"},
      {"a record the pass does not draw",
       [](tinygltf::Model& model) {
         std::uint16_t header[2] = {4, 0};
         std::memcpy(element(model, 0, "_KZR_RECORD", 2, 4), header, 4);
       },
       "vertex 2 names record 4, which the pass does not draw"},
      {"a face turned",
       [](tinygltf::Model& model) {
         const tinygltf::Accessor& a = model.accessors[model.meshes[0].primitives[0].indices];
         unsigned char* first = model.buffers[0].data.data() +
                                model.bufferViews[a.bufferView].byteOffset + a.byteOffset;
         std::swap_ranges(first, first + 4, first + 4);
       },
       "mesh 0, primitive 0: its triangles changed"},
      {"a mesh deleted", [](tinygltf::Model& model) { model.meshes.pop_back(); },
       "where the export has"},
      {"a node moved",
       [](tinygltf::Model& model) {
         model.nodes[0].translation = {0, 1, 0};
       },
       "node 0 (entry 0, model at 0x20) is moved, turned or scaled"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    expectRefused(edited(glb, std::string(row.name) + ".glb", row.edit), row.reason);
  }
  fs::path script = WORK / "outside.json";
  writeText(script, "[{\"record\": " + std::to_string(size + 10) + ", \"colour\": [0, 0, 0, 0]}]");
  expectRefused(script,
                "element 0: record " + std::to_string(size + 10) + " lies outside the archive");
  writeText(script, "[{\"record\": " + std::to_string(recordAt(glb, -100, -100)) +
                        ", \"position\": [1e39, 0, 0]}]");
  expectRefused(script, "its strip is float-encoded, and 1e+39 lies beyond a float's range");
  // A file that is no list of edits is no refusal of an edit, but it writes nothing either.
  writeText(script, "[{\"record\": 5}, {\"record\": 1, \"position\": [\"x\", 0, 0]}]");
  fs::path out = WORK / "malformed.kzr";
  harness::ChildResult malformed = patch(archive_, script, out);
  EXPECT_EQ(exitStatus(malformed), 1);
  EXPECT_NE(malformed.err.find("element 1 position is not three numbers"), std::string::npos)
      << malformed.err;
  EXPECT_FALSE(fs::exists(out));
}

// A list whose end lies inside its own strip: the walk of the next list starts in the middle of
// record D, whose x (bits 3F 98 00 01) reads as a strip command of one vertex, record E, which
// holds the rest of D's bytes. D cannot change without changing E.
Bytes overlappingRecordsArchive() {
  float x;
  std::uint32_t bits = 0x3F980001u;
  std::memcpy(&x, &bits, sizeof x);
  std::vector<kzrw::Vertex> vertices = {vertex(-50, -50, 0), vertex(-50, 50, 0), vertex(50, -50, 0),
                                        vertex(x, 50, 0)};
  Bytes list = Bytes{0} + kzrw::strip(CMD_STRIP_FLOAT, VF_POSITION, vertices) + kzrw::endCommand() +
               kzrw::filler(32);
  // Walked from byte 1 of list 0: records A, B, C and D at 3, 15, 27 and 39, CMD_END at 51,
  // which seeks to 40; list 1 (its counter ends it after one strip) reads 98 00 01 there.
  return kzrw::archive({kzrw::model({kzrw::meshHeader(VF_POSITION, 40, 33) + list})});
}

TEST_F(Patch, BytesThatTwoRecordsHoldAreNotChangedForOne) {
  fs::path archive = written("overlapping.kzr", overlappingRecordsArchive());
  harness::ChildResult calls = kzr({"calls", archive.string()});
  ASSERT_EQ(std::count(calls.out.begin(), calls.out.end(), 'V'), 5) << calls.out;  // glVertex3f
  fs::path glb = exported(archive, "overlapping.glb");
  std::int64_t a = recordAt(glb, -50, -50);
  float x;
  std::uint32_t bits = 0x3F980001u;
  std::memcpy(&x, &bits, sizeof x);
  std::int64_t d = recordAt(glb, x, 50);
  EXPECT_EQ(d, a + 36);
  fs::path edits = WORK / "overlapping.json";
  writeText(edits, "[{\"record\": " + std::to_string(d) + ", \"position\": [1, 50, 0]}]");
  archive_ = archive;
  expectRefused(edits, "record " + std::to_string(d) +
                           " (entry 0, strip 0, vertex 3): its bytes "
                           "are also those of record " +
                           std::to_string(d + 4));
  writeText(edits, "[{\"record\": " + std::to_string(a) + ", \"position\": [-40, -50, 0]}]");
  EXPECT_EQ(exitStatus(patch(archive, edits, WORK / "overlapping-a.kzr")), 0);
}

TEST_F(Patch, TheOutputMayBeTheArchiveItselfButNotTheEdits) {
  fs::path archive = written("in-place.kzr", patchableArchive());
  fs::path glb = exported(archive, "in-place.glb");
  std::int64_t record = recordAt(glb, -100, -100);
  fs::path edits = WORK / "in-place.json";
  writeText(edits, "[{\"record\": " + std::to_string(record) + ", \"colour\": [9, 9, 9, 9]}]");
  struct stat before {
  }, after{};
  ASSERT_EQ(stat(archive.c_str(), &before), 0);
  EXPECT_EQ(exitStatus(patch(archive, edits, archive)), 0);
  ASSERT_EQ(stat(archive.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed over it, as a watcher sees
  EXPECT_NE(readText(archive), readText(archive_));
  EXPECT_EQ(fs::file_size(archive), fs::file_size(archive_));
  std::string kept = readText(edits);
  harness::ChildResult onEdits = patch(archive, edits, edits);
  EXPECT_EQ(exitStatus(onEdits), 1);
  EXPECT_NE(onEdits.err.find("is the EDITS file"), std::string::npos) << onEdits.err;
  EXPECT_EQ(readText(edits), kept);
  EXPECT_EQ(exitStatus(kzr({"patch", archive.string(), edits.string()})), 2);  // no -o
}

}  // namespace
