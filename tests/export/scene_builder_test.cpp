/*
 * Feeds small hand-made strips to SceneBuilder and checks the glTF model that comes back, mostly
 * through gltf_read. A test that draws opens an entry, sends its strips one after another and
 * calls finish() after the last; counts are read after that. Vertices are told apart by their x,
 * so a triangle's corners and their order can be written as three numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "gltf_scene.h"
#include "gltf_triangles.h"

namespace {

using gltf_export::DrawnVertex;
using gltf_export::SceneBuilder;

// x is stored as red too, so the vertex at(3, 1) can be recognised by its colour as well as by its
// position.
DrawnVertex at(float x, float y, std::uint8_t alpha = 255) {
  DrawnVertex v;
  v.position[0] = x;
  v.position[1] = y;
  v.position[2] = 1;
  v.color[0] = static_cast<std::uint8_t>(x);
  v.color[3] = alpha;
  return v;
}

// Each call is a whole strip of its own: no triangle joins vertices of two calls, and the
// alternation of winding starts again.
void drawStrip(SceneBuilder& builder, const std::vector<DrawnVertex>& vertices) {
  builder.beginStrip();
  for (const DrawnVertex& v : vertices) builder.addVertex(v);
  builder.endStrip();
}

// Keeps the order of the corners, so a reversed triangle shows up as a different list.
std::vector<float> xs(const gltf_read::Triangle& t) {
  return {t[0].position[0], t[1].position[0], t[2].position[0]};
}

// Every second triangle has its first two corners swapped, so that all face the same way: vertices
// 1, 2, 3 come out as 2, 1, 3.
TEST(SceneBuilder, StripTrianglesAlternateTheirWinding) {
  SceneBuilder builder;
  builder.beginEntry(0, 0x40);
  drawStrip(builder, {at(0, 0), at(1, 1), at(2, 0), at(3, 1), at(4, 0)});
  tinygltf::Model model = builder.finish();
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
  SceneBuilder builder;
  builder.beginEntry(0, 0x40);
  // A repeated vertex turns the strip: triangles 1 and 2 have two equal corners.
  drawStrip(builder, {at(0, 0), at(1, 1), at(2, 0), at(2, 0), at(3, 1), at(4, 0)});
  // The NaN vertex takes its three triangles with it; the fourth (reversed) stays.
  drawStrip(builder, {at(0, 5), at(1, 6), at(nan, 5), at(3, 6), at(4, 5), at(5, 6)});
  tinygltf::Model model = builder.finish();
  EXPECT_EQ(builder.counts().degenerateTriangles, 2);
  // The vertex is counted once although three triangles contain it, and those three are not added
  // to the degenerate ones.
  EXPECT_EQ(builder.counts().nonFiniteVertices, 1);
  // Two strips of six vertices offer eight triangles; two degenerate ones and three with the NaN
  // vertex leave three.
  EXPECT_EQ(builder.counts().triangles, 3);
  auto triangles = gltf_read::meshTriangles(model, 0);
  ASSERT_EQ(triangles.size(), 3u);
  // Winding follows the place in the strip, not the number of triangles kept. Vertices 3, 4, 5
  // form triangle 3, an odd one, so they are reversed even though it is the first to survive.
  EXPECT_EQ(xs(triangles[2]), (std::vector<float>{4, 3, 5}));
}

TEST(SceneBuilder, NormalsAndTexCoordsOnlyWhereEveryCornerCarriesThem) {
  std::vector<DrawnVertex> strip = {at(0, 0), at(1, 1), at(2, 0), at(3, 1), at(4, 0)};
  for (DrawnVertex& v : strip) {
    v.hasNormal = v.hasTexCoord = true;
    // Deliberately not of unit length, so that the {0, 0, 1} expected below proves the scaling.
    v.normal[2] = 4;
    v.texCoord[0] = v.position[0];
  }
  strip[3].hasNormal = false;  // only carried over from an earlier record
  strip[4].normal[2] = 0;      // no direction at all
  SceneBuilder builder;
  builder.beginEntry(0, 0x40);
  drawStrip(builder, strip);
  tinygltf::Model model = builder.finish();
  auto triangles = gltf_read::meshTriangles(model, 0);
  // Attributes belong to a whole primitive, so triangles with and without normals need one each.
  // Vertices 3 and 4 have no usable normal, which leaves only triangle 0, 1, 2 with them.
  ASSERT_EQ(model.meshes[0].primitives.size(), 2u);
  ASSERT_EQ(triangles.size(), 3u);
  // The first primitive holds the triangles without normals, the second the one with.
  EXPECT_EQ(xs(triangles[2]), (std::vector<float>{0, 1, 2}));
  for (const auto& corner : triangles[2]) {
    EXPECT_TRUE(corner.hasNormal && corner.hasTexCoord);
    EXPECT_EQ(corner.normal, (std::array<float, 3>{0, 0, 1}));  // made of unit length
  }
  // The two attributes are judged separately: losing the normals does not cost a triangle its
  // texture coordinates.
  for (int t : {0, 1}) {
    EXPECT_FALSE(triangles[t][0].hasNormal);
    EXPECT_TRUE(triangles[t][0].hasTexCoord);
  }
}

TEST(SceneBuilder, EntriesShareAMeshOnlyWhenTheyDrawItAlike) {
  SceneBuilder builder;
  std::vector<DrawnVertex> opaque = {at(0, 0), at(1, 1), at(2, 0)};
  // One translucent corner of three is enough to need a mesh and a blended material of its own.
  std::vector<DrawnVertex> translucent = {at(0, 0, 128), at(1, 1), at(2, 0)};
  builder.beginEntry(1, 0x40);
  drawStrip(builder, opaque);
  builder.beginEntry(2, 0x40);
  drawStrip(builder, opaque);
  builder.beginEntry(3, 0x40);
  drawStrip(builder, translucent);
  builder.beginEntry(5, 0x200);  // draws nothing
  // Two vertices make no triangle, so this entry still gets a node, but with mesh -1.
  drawStrip(builder, {at(0, 0), at(1, 1)});
  tinygltf::Model model = builder.finish();

  ASSERT_EQ(model.nodes.size(), 4u);
  std::vector<int> meshes;
  for (const auto& node : model.nodes) meshes.push_back(node.mesh);
  // The same model offset is not enough to share: entry 3 also names 0x40, but its alpha of 128
  // gives it mesh 1.
  EXPECT_EQ(meshes, (std::vector<int>{0, 0, 1, -1}));
  EXPECT_EQ(model.nodes[0].name, "entry 1, model at 0x40");
  EXPECT_EQ(model.nodes[3].name, "entry 5, model at 0x200");
  EXPECT_EQ(model.meshes[1].name, "model at 0x40, as entry 3 draws it");
  // Counted per entry, not per mesh: entries 1, 2 and 3 add one each, although the first two share
  // a mesh.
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

// glTF permits neither a buffer of zero bytes nor a scene with an empty node list, so both are
// left out. The asset version is required even then.
TEST(SceneBuilder, AnArchiveThatDrawsNothingHasNoBufferAndNoScene) {
  SceneBuilder builder;
  tinygltf::Model model = builder.finish();
  EXPECT_TRUE(model.buffers.empty());
  EXPECT_TRUE(model.scenes.empty());
  EXPECT_EQ(model.asset.version, "2.0");
}

}  // namespace
