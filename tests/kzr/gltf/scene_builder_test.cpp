#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "gltf/gltf_scene.h"
#include "gltf_triangles.h"
#include "output/output_file.h"
#include "output/spill_file.h"

namespace {

using kzr::gltf::DrawnVertex;
using kzr::gltf::SceneBuilder;

// A folder of the builder's own in the temporary folder, which other runs and users share,
// removed with it.
struct ScratchFolder {
  std::string path = ::testing::TempDir() + "kzr-scene-XXXXXX";
  ScratchFolder() { EXPECT_NE(mkdtemp(path.data()), nullptr) << path; }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
};

// A builder with its spill file in a folder of its own, beside a scene that is never written.
// finish() gives the scene with the buffer's bytes read back into it, as a reader of the written
// file has them.
struct Spilled {
  ScratchFolder folder;
  kzr::output::OutputFile scene{folder.path + "/scene.glb"};
  kzr::output::SpillFile buffer{scene};
  SceneBuilder builder{buffer};

  tinygltf::Model finish(kzr::gltf::Up up = kzr::gltf::Up::Y) {
    tinygltf::Model model = std::move(builder.finish(up).model());
    EXPECT_TRUE(buffer.status().ok()) << buffer.status().reason();
    EXPECT_EQ(model.buffers.empty(), buffer.size() == 0);
    if (!model.buffers.empty()) {
      EXPECT_TRUE(model.buffers[0].data.empty());
      model.buffers[0].data.resize(buffer.size());
      EXPECT_TRUE(buffer.readBack(0, model.buffers[0].data.data(), buffer.size()));
    }
    return model;
  }
};

DrawnVertex at(float x, float y, std::uint8_t alpha = 255) {
  DrawnVertex v;
  v.position[0] = x;
  v.position[1] = y;
  v.position[2] = 1;
  v.color[0] = static_cast<std::uint8_t>(x);
  v.color[3] = alpha;
  return v;
}

void drawStrip(SceneBuilder& builder, const std::vector<DrawnVertex>& vertices) {
  builder.beginStrip();
  for (const DrawnVertex& v : vertices) builder.addVertex(v);
  builder.endStrip();
}

std::vector<float> xs(const gltf_read::Triangle& t) {
  return {t[0].position[0], t[1].position[0], t[2].position[0]};
}

TEST(SceneBuilder, StripTrianglesAlternateTheirWinding) {
  Spilled spilled;
  SceneBuilder& builder = spilled.builder;
  builder.beginEntry(0, 0x40);
  drawStrip(builder, {at(0, 0), at(1, 1), at(2, 0), at(3, 1), at(4, 0)});
  tinygltf::Model model = spilled.finish();
  auto triangles = gltf_read::meshTriangles(model, 0);
  ASSERT_EQ(triangles.size(), 3u);
  EXPECT_EQ(xs(triangles[0]), (std::vector<float>{0, 1, 2}));
  EXPECT_EQ(xs(triangles[1]), (std::vector<float>{2, 1, 3}));
  EXPECT_EQ(xs(triangles[2]), (std::vector<float>{2, 3, 4}));
  EXPECT_EQ(triangles[1][2].color[0], 3);  // each corner keeps the colour it was drawn with
  // Three triangles over five vertices: the strip's vertices are shared, not repeated.
  EXPECT_EQ(model
                .accessors[static_cast<std::size_t>(
                    model.meshes[0].primitives[0].attributes.at("POSITION"))]
                .count,
            5u);
}

TEST(SceneBuilder, LeavesOutDegenerateTrianglesAndNonFiniteVertices) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Spilled spilled;
  SceneBuilder& builder = spilled.builder;
  builder.beginEntry(0, 0x40);
  // A repeated vertex turns the strip: triangles 1 and 2 have two equal corners.
  drawStrip(builder, {at(0, 0), at(1, 1), at(2, 0), at(2, 0), at(3, 1), at(4, 0)});
  // The NaN vertex takes its three triangles with it; the fourth (reversed) stays.
  drawStrip(builder, {at(0, 5), at(1, 6), at(nan, 5), at(3, 6), at(4, 5), at(5, 6)});
  tinygltf::Model model = spilled.finish();
  EXPECT_EQ(builder.counts().degenerateTriangles, 2);
  EXPECT_EQ(builder.counts().nonFiniteVertices, 1);
  EXPECT_EQ(builder.counts().triangles, 3);
  auto triangles = gltf_read::meshTriangles(model, 0);
  ASSERT_EQ(triangles.size(), 3u);
  EXPECT_EQ(xs(triangles[2]), (std::vector<float>{4, 3, 5}));
}

TEST(SceneBuilder, NormalsAndTexCoordsOnlyWhereEveryCornerCarriesThem) {
  std::vector<DrawnVertex> strip = {at(0, 0), at(1, 1), at(2, 0), at(3, 1), at(4, 0)};
  for (DrawnVertex& v : strip) {
    v.hasNormal = v.hasTexCoord = true;
    v.normal[2] = 4;
    v.texCoord[0] = v.position[0];
  }
  strip[3].hasNormal = false;  // only carried over from an earlier record
  strip[4].normal[2] = 0;      // no direction at all
  Spilled spilled;
  SceneBuilder& builder = spilled.builder;
  builder.beginEntry(0, 0x40);
  drawStrip(builder, strip);
  tinygltf::Model model = spilled.finish();
  auto triangles = gltf_read::meshTriangles(model, 0);
  ASSERT_EQ(model.meshes[0].primitives.size(), 2u);
  ASSERT_EQ(triangles.size(), 3u);
  // The first primitive holds the first triangle, with normals; the second the two without.
  EXPECT_EQ(xs(triangles[0]), (std::vector<float>{0, 1, 2}));
  for (const auto& corner : triangles[0]) {
    EXPECT_TRUE(corner.hasNormal && corner.hasTexCoord);
    EXPECT_EQ(corner.normal, (std::array<float, 3>{0, 0, 1}));  // made of unit length
  }
  for (int t : {1, 2}) {
    EXPECT_FALSE(triangles[t][0].hasNormal);
    EXPECT_TRUE(triangles[t][0].hasTexCoord);
  }
}

TEST(SceneBuilder, EntriesShareAMeshOnlyWhenTheyDrawItAlike) {
  Spilled spilled;
  SceneBuilder& builder = spilled.builder;
  std::vector<DrawnVertex> opaque = {at(0, 0), at(1, 1), at(2, 0)};
  std::vector<DrawnVertex> translucent = {at(0, 0, 128), at(1, 1), at(2, 0)};
  builder.beginEntry(1, 0x40);
  drawStrip(builder, opaque);
  builder.beginEntry(2, 0x40);
  drawStrip(builder, opaque);
  builder.beginEntry(3, 0x40);
  drawStrip(builder, translucent);
  builder.beginEntry(5, 0x200);  // draws nothing
  drawStrip(builder, {at(0, 0), at(1, 1)});
  tinygltf::Model model = spilled.finish();

  ASSERT_EQ(model.nodes.size(), 4u);
  std::vector<int> meshes;
  for (const auto& node : model.nodes) meshes.push_back(node.mesh);
  EXPECT_EQ(meshes, (std::vector<int>{0, 0, 1, -1}));
  EXPECT_EQ(model.nodes[0].name, "entry 1, model at 0x40");
  EXPECT_EQ(model.nodes[3].name, "entry 5, model at 0x200");
  EXPECT_EQ(model.meshes[1].name, "model at 0x40, as entry 3 draws it");
  EXPECT_EQ(builder.counts().triangles, 3);
  EXPECT_EQ(model.scenes.at(0).nodes, (std::vector<int>{0, 1, 2, 3}));

  auto materialOf = [&](int mesh) {
    return model.materials.at(static_cast<std::size_t>(model.meshes[mesh].primitives[0].material));
  };
  EXPECT_EQ(materialOf(0).alphaMode, "OPAQUE");
  EXPECT_EQ(materialOf(1).alphaMode, "BLEND");
  for (int mesh : {0, 1}) {
    EXPECT_TRUE(materialOf(mesh).doubleSided);
    EXPECT_EQ(materialOf(mesh).extensions.count("KHR_materials_unlit"), 1u);
  }
}

TEST(SceneBuilder, AnArchiveThatDrawsNothingHasNoBufferAndNoScene) {
  for (kzr::gltf::Up up : {kzr::gltf::Up::Y, kzr::gltf::Up::Z}) {
    Spilled spilled;
    tinygltf::Model model = spilled.finish(up);
    EXPECT_TRUE(model.buffers.empty());
    EXPECT_TRUE(model.scenes.empty());
    EXPECT_TRUE(model.nodes.empty());
    EXPECT_EQ(model.asset.version, "2.0");
  }
}

// The stored RGBA of vertex `v` of the mesh's first primitive, as the file holds it.
std::array<std::uint16_t, 4> storedColor(const tinygltf::Model& model, std::size_t v) {
  const auto& accessor = model.accessors.at(
      static_cast<std::size_t>(model.meshes.at(0).primitives.at(0).attributes.at("COLOR_0")));
  const auto& view = model.bufferViews.at(static_cast<std::size_t>(accessor.bufferView));
  EXPECT_EQ(accessor.componentType, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT);
  EXPECT_TRUE(accessor.normalized);
  std::array<std::uint16_t, 4> rgba;
  std::memcpy(rgba.data(), model.buffers.at(0).data.data() + view.byteOffset + 8 * v, 8);
  return rgba;
}

TEST(SceneBuilder, ColoursAreLinearUnorm16AndAlphaAsDrawn) {
  // The sRGB curve's straight foot ends between bytes 10 and 11.
  const std::pair<std::uint8_t, std::uint16_t> linear[] = {
      {0, 0}, {1, 20}, {10, 199}, {11, 219}, {88, 6395}, {123, 12980}, {211, 42690}, {255, 65535}};
  for (auto [byte, unorm16] : linear) EXPECT_EQ(kzr::gltf::linearUnorm16(byte), unorm16) << +byte;
  const std::pair<std::uint8_t, std::uint16_t> alpha[] = {{0, 0}, {128, 32896}, {255, 65535}};
  for (auto [byte, unorm16] : alpha) EXPECT_EQ(kzr::gltf::alphaUnorm16(byte), unorm16) << +byte;

  // Through the builder: the demo's wall colour, half transparent.
  DrawnVertex wall = at(0, 0, 128);
  std::uint8_t rgb[] = {211, 123, 88};
  std::copy(rgb, rgb + 3, wall.color);
  Spilled spilled;
  SceneBuilder& builder = spilled.builder;
  builder.beginEntry(0, 0x40);
  drawStrip(builder, {wall, at(1, 1), at(2, 0)});
  tinygltf::Model model = spilled.finish();
  EXPECT_EQ(storedColor(model, 0), (std::array<std::uint16_t, 4>{42690, 12980, 6395, 32896}));
}

TEST(SceneBuilder, EveryColourByteComesBackAsDrawn) {
  // A strip of all 256 byte values on every channel, alpha too; read back through the inverse
  // curve, as a reader that shows the file on screen does.
  std::vector<DrawnVertex> strip;
  std::set<std::uint16_t> stored;
  for (int byte = 0; byte < 256; ++byte) {
    DrawnVertex v = at(static_cast<float>(byte), static_cast<float>(byte % 2));
    std::uint8_t b = static_cast<std::uint8_t>(byte);
    v.color[0] = b;
    v.color[1] = static_cast<std::uint8_t>(255 - byte);
    v.color[2] = v.color[3] = b;
    strip.push_back(v);
    stored.insert(kzr::gltf::linearUnorm16(b));
  }
  EXPECT_EQ(stored.size(), 256u);  // 8-bit linear would keep only 183 of them apart
  Spilled spilled;
  SceneBuilder& builder = spilled.builder;
  builder.beginEntry(0, 0x40);
  drawStrip(builder, strip);
  tinygltf::Model model = spilled.finish();
  std::set<std::array<std::uint8_t, 4>> drawn, readBack;
  for (const DrawnVertex& v : strip) drawn.insert({v.color[0], v.color[1], v.color[2], v.color[3]});
  for (const auto& triangle : gltf_read::meshTriangles(model, 0)) {
    for (const auto& corner : triangle) readBack.insert(corner.color);
  }
  EXPECT_EQ(readBack, drawn);
}

// One strip per case: its vertices' alphas, which vertices carry a normal of their own, and the
// primitives its one mesh should have, in order: "o" opaque, "b" blended, "+n" with normals.
struct BlendCase {
  const char* what;
  std::vector<std::uint8_t> alphas;
  std::vector<bool> normals;  // per vertex; empty: none
  std::vector<std::string> primitives;
};

TEST(SceneBuilder, OnlyTrianglesWithATranslucentCornerAreBlended) {
  const BlendCase cases[] = {
      {"all opaque", {255, 255, 255, 255, 255}, {}, {"o"}},
      {"all translucent", {254, 254, 0, 1}, {}, {"b"}},
      {"translucent last vertex", {255, 255, 255, 255, 128}, {}, {"o", "b"}},
      {"translucent first vertex", {0, 255, 255, 255, 255}, {}, {"b", "o"}},
      {"translucent middle: every triangle", {255, 255, 200, 255, 255}, {}, {"b"}},
      {"opaque between translucent", {0, 255, 255, 255, 255, 0}, {}, {"b", "o", "b"}},
      {"with the attribute split",
       {255, 255, 255, 128, 255, 255, 255},
       {true, true, true, true, false, false, false},
       {"o+n", "b+n", "b", "o"}},
  };
  for (const BlendCase& c : cases) {
    std::vector<DrawnVertex> strip;
    for (std::size_t i = 0; i < c.alphas.size(); ++i) {
      DrawnVertex v = at(static_cast<float>(i), static_cast<float>(i % 2), c.alphas[i]);
      v.hasNormal = !c.normals.empty() && c.normals[i];
      v.normal[2] = 1;
      strip.push_back(v);
    }
    Spilled spilled;
    SceneBuilder& builder = spilled.builder;
    builder.beginEntry(0, 0x40);
    drawStrip(builder, strip);
    tinygltf::Model model = spilled.finish();
    ASSERT_EQ(model.meshes.size(), 1u) << c.what;
    std::vector<std::string> primitives;
    std::vector<float> firstXs;
    for (const tinygltf::Primitive& primitive : model.meshes[0].primitives) {
      bool blend = gltf_read::blended(model, primitive);
      primitives.push_back(std::string(blend ? "b" : "o") +
                           (primitive.attributes.count("NORMAL") ? "+n" : ""));
      for (const auto& triangle : gltf_read::primitiveTriangles(model, primitive)) {
        EXPECT_EQ(gltf_read::translucent(triangle), blend) << c.what;
        firstXs.push_back(std::min(triangle[0].position[0], triangle[1].position[0]));
      }
    }
    EXPECT_EQ(primitives, c.primitives) << c.what;
    // Triangle i of the strip starts at vertex i: the file holds them in the order drawn.
    std::vector<float> drawn;
    for (std::size_t i = 0; i + 2 < c.alphas.size(); ++i) drawn.push_back(static_cast<float>(i));
    EXPECT_EQ(firstXs, drawn) << c.what;
  }
}

// Across strips too a primitive holds one run of triangles alike: an opaque strip drawn after a
// translucent one lies over it, so it may not join the opaque strip before.
TEST(SceneBuilder, PrimitivesFollowTheOrderOfDrawingAcrossStrips) {
  Spilled spilled;
  SceneBuilder& builder = spilled.builder;
  auto strip = [](float x, std::uint8_t alpha) {
    return std::vector<DrawnVertex>{at(x, 0, alpha), at(x + 1, 1, alpha), at(x + 2, 0, alpha)};
  };
  for (int entry : {0, 1}) {
    builder.beginEntry(entry, 0x40);
    drawStrip(builder, strip(0, 255));
    drawStrip(builder, strip(10, 128));
    drawStrip(builder, strip(20, 255));
    drawStrip(builder, strip(30, 255));
  }
  tinygltf::Model model = spilled.finish();
  ASSERT_EQ(model.meshes.size(), 1u);  // drawn alike twice, still shared
  EXPECT_EQ(model.nodes[1].mesh, 0);
  std::vector<std::string> modes;
  for (const tinygltf::Primitive& primitive : model.meshes[0].primitives) {
    modes.push_back(gltf_read::blended(model, primitive) ? "BLEND" : "OPAQUE");
  }
  EXPECT_EQ(modes, (std::vector<std::string>{"OPAQUE", "BLEND", "OPAQUE"}));
  // The runs of one kind share its vertices; each has indices of its own.
  const auto& primitives = model.meshes[0].primitives;
  EXPECT_EQ(primitives[0].attributes, primitives[2].attributes);
  EXPECT_NE(primitives[0].indices, primitives[2].indices);
  std::vector<float> firstXs;
  for (const auto& triangle : gltf_read::meshTriangles(model, 0)) {
    firstXs.push_back(triangle[0].position[0]);
  }
  EXPECT_EQ(firstXs, (std::vector<float>{0, 10, 20, 30}));
  EXPECT_EQ(builder.counts().triangles, 8);
}

// Rotates `point` by the unit quaternion (x, y, z, w) of a glTF node.
std::array<double, 3> rotated(const std::vector<double>& q, std::array<double, 3> p) {
  double x = q[0], y = q[1], z = q[2], w = q[3];
  return {
      (1 - 2 * (y * y + z * z)) * p[0] + 2 * (x * y - z * w) * p[1] + 2 * (x * z + y * w) * p[2],
      2 * (x * y + z * w) * p[0] + (1 - 2 * (x * x + z * z)) * p[1] + 2 * (y * z - x * w) * p[2],
      2 * (x * z - y * w) * p[0] + 2 * (y * z + x * w) * p[1] + (1 - 2 * (x * x + y * y)) * p[2]};
}

TEST(SceneBuilder, ZUpPutsEveryEntryUnderOneRootThatTurnsZToY) {
  Spilled spilled;
  SceneBuilder& builder = spilled.builder;
  builder.beginEntry(0, 0x40);
  drawStrip(builder, {at(0, 0), at(1, 1), at(2, 0)});
  builder.beginEntry(1, 0x200);  // draws nothing, and is still under the root
  tinygltf::Model model = spilled.finish(kzr::gltf::Up::Z);
  ASSERT_EQ(model.nodes.size(), 3u);
  EXPECT_EQ(builder.counts().nodes, 3);
  const tinygltf::Node& root = model.nodes[2];
  EXPECT_EQ(model.scenes.at(0).nodes, (std::vector<int>{2}));
  EXPECT_EQ(root.children, (std::vector<int>{0, 1}));
  EXPECT_EQ(root.mesh, -1);
  EXPECT_TRUE(root.translation.empty() && root.scale.empty() && root.matrix.empty());
  ASSERT_EQ(root.rotation.size(), 4u);
  const double half = std::sqrt(0.5);
  EXPECT_EQ(root.rotation, (std::vector<double>{-half, 0, 0, half}));
  // Up in the archive is up for a glTF reader; the archive's y goes away from the viewer.
  auto expectNear = [](std::array<double, 3> actual, std::array<double, 3> expected) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-12);
  };
  expectNear(rotated(root.rotation, {0, 0, 1}), {0, 1, 0});
  expectNear(rotated(root.rotation, {0, 1, 0}), {0, 0, -1});
  expectNear(rotated(root.rotation, {1, 0, 0}), {1, 0, 0});
  for (int entry : {0, 1}) {
    EXPECT_TRUE(model.nodes[entry].rotation.empty());
    EXPECT_TRUE(model.nodes[entry].children.empty());
  }
}

}  // namespace
