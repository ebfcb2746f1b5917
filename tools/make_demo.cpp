// Writes the demo archive: a small walled courtyard with a pool, four pillars and a crystal,
// modelled with z up so that the viewer's initial view looks straight down on it and "s" / "d"
// tilt it to show the heights.
//
// The viewer has no depth buffer and no lighting, so the scene is drawn back to front for the
// initial view (lowest z first) and its shading is baked into the vertex colours, with the light
// coming from the upper left.
//
// Usage: kzr-make-demo OUTPUT
#include <cstdio>
#include <exception>
#include <vector>

#include "archive_writer.h"

namespace {

using kzrw::Bytes;
using kzrw::operator+;
using Strip = std::vector<kzrw::Vertex>;

constexpr int FLOAT = 0x98;
constexpr int SHORT = 0x99;

// Vertex-flag bits, spelled out here because the writer knows nothing of the viewer's names.
constexpr std::uint32_t MATRIX_INDEX = 0x1, POSITION = 0x200, NORMAL = 0x400, COLOR = 0x800,
                        TEXCOORD0 = 0x2000, TEXCOORD1 = 0x4000, TEXCOORD2 = 0x8000,
                        BLOCK24 = 0x02000000;

struct Rgba {
  int r, g, b, a = 255;
};

// The colour under a light factor; alpha stays.
Rgba lit(Rgba c, float factor) {
  auto channel = [factor](int v) {
    int out = static_cast<int>(static_cast<float>(v) * factor + 0.5f);
    return out < 0 ? 0 : out > 255 ? 255 : out;
  };
  return {channel(c.r), channel(c.g), channel(c.b), c.a};
}

kzrw::Vertex vertex(float x, float y, float z, Rgba c, float s = 0, float t = 0) {
  kzrw::Vertex v;
  v.position[0] = x;
  v.position[1] = y;
  v.position[2] = z;
  v.color[0] = static_cast<std::uint8_t>(c.r);
  v.color[1] = static_cast<std::uint8_t>(c.g);
  v.color[2] = static_cast<std::uint8_t>(c.b);
  v.color[3] = static_cast<std::uint8_t>(c.a);
  v.texCoord[0] = s;
  v.texCoord[1] = t;
  return v;
}

Strip withNormal(Strip strip, float nx, float ny, float nz) {
  for (kzrw::Vertex& v : strip) {
    v.normal[0] = nx;
    v.normal[1] = ny;
    v.normal[2] = nz;
  }
  return strip;
}

// A level rectangle at height z; `shade` gives each corner's colour.
template <typename Shade>
Strip flatQuad(float x0, float y0, float x1, float y1, float z, Shade shade) {
  return withNormal(
      {vertex(x0, y0, z, shade(x0, y0), 0, 0), vertex(x1, y0, z, shade(x1, y0), 1, 0),
       vertex(x0, y1, z, shade(x0, y1), 0, 1), vertex(x1, y1, z, shade(x1, y1), 1, 1)},
      0, 0, 1);
}

// An upright rectangle from (xa, ya) to (xb, yb), z0 to z1, darker at its foot.
Strip wallQuad(float xa, float ya, float xb, float yb, float z0, float z1, Rgba top, float foot) {
  Rgba low = lit(top, foot);
  return {vertex(xa, ya, z0, low, 0, 0), vertex(xb, yb, z0, low, 1, 0),
          vertex(xa, ya, z1, top, 0, 1), vertex(xb, yb, z1, top, 1, 1)};
}

float absf(float v) { return v < 0 ? -v : v; }

// Darker towards the walls, as if they kept some of the sky's light off the floor.
float vignette(float x, float y) {
  float d = (absf(x) > absf(y) ? absf(x) : absf(y)) / 100.0f;
  return 1.0f - 0.3f * d * d;
}

Bytes meshOf(std::uint32_t flags, int command, const std::vector<Strip>& strips0,
             const std::vector<Strip>& strips1 = {}) {
  std::vector<Bytes> list0, list1;
  for (const Strip& s : strips0) list0.push_back(kzrw::strip(command, flags, s));
  for (const Strip& s : strips1) list1.push_back(kzrw::strip(command, flags, s));
  return kzrw::mesh(flags, kzrw::displayList(list0, 0x5A),
                    strips1.empty() ? Bytes{} : kzrw::displayList(list1, 0x5A));
}

// --- Floor: sandstone tiles around the pool, short encoding, with every field the viewer
// passes over present in its records.
Bytes floorModel() {
  const Rgba light{0xD8, 0xC0, 0x90}, dark{0xBC, 0xA0, 0x72};
  std::vector<Strip> tiles;
  for (int row = 0; row < 8; ++row) {
    for (int col = 0; col < 8; ++col) {
      if (row >= 2 && row < 6 && col >= 2 && col < 6) continue;  // the pool
      float x0 = -100.0f + 25.0f * static_cast<float>(col), y0 = -100.0f + 25.0f * row;
      Rgba base = (row + col) % 2 == 0 ? light : dark;
      tiles.push_back(flatQuad(x0, y0, x0 + 25, y0 + 25, 0,
                               [base](float x, float y) { return lit(base, vignette(x, y)); }));
    }
  }
  const std::uint32_t flags =
      MATRIX_INDEX | POSITION | NORMAL | COLOR | TEXCOORD0 | TEXCOORD1 | BLOCK24;
  // Soft shadows that the north and west walls cast towards the lower right.
  const Rgba shadow{0x18, 0x0C, 0x00, 0x70}, clear{0x18, 0x0C, 0x00, 0x00};
  Strip north = {vertex(-100, 100, 0, shadow), vertex(100, 100, 0, shadow),
                 vertex(-88, 88, 0, clear), vertex(100, 88, 0, clear)};
  Strip west = {vertex(-100, 100, 0, shadow), vertex(-100, -100, 0, shadow),
                vertex(-88, 88, 0, clear), vertex(-88, -100, 0, clear)};
  return kzrw::model({meshOf(flags, SHORT, tiles), meshOf(POSITION | COLOR, SHORT, {north, west})});
}

// --- Pool: a tiled basin 24 below the floor and its four inner walls, short encoding.
Bytes poolModel() {
  const Rgba light{0x2E, 0x7A, 0x96}, dark{0x24, 0x64, 0x80}, side{0x3A, 0x6C, 0x80};
  std::vector<Strip> basin;
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) {
      float x0 = -50.0f + 25.0f * static_cast<float>(col), y0 = -50.0f + 25.0f * row;
      Rgba base = (row + col) % 2 == 0 ? light : dark;
      basin.push_back(flatQuad(x0, y0, x0 + 25, y0 + 25, -24, [base](float x, float y) {
        return lit(base, 1.0f - 0.004f * (absf(x) + absf(y)));
      }));
    }
  }
  // The walls facing the light (south and east sides of the pool) are brighter.
  std::vector<Strip> walls = {wallQuad(-50, 50, 50, 50, -24, 0, lit(side, 0.7f), 0.6f),
                              wallQuad(-50, -50, -50, 50, -24, 0, lit(side, 0.75f), 0.6f),
                              wallQuad(-50, -50, 50, -50, -24, 0, side, 0.6f),
                              wallQuad(50, -50, 50, 50, -24, 0, side, 0.6f)};
  return kzrw::model({meshOf(POSITION | COLOR | TEXCOORD0 | TEXCOORD2, SHORT, basin, walls)});
}

// --- Water: a translucent sheet over the basin, float encoding. The table names it twice, so
// it is drawn twice and the second drawing deepens the first.
Bytes waterModel() {
  std::vector<Strip> rows;
  for (int row = 0; row < 4; ++row) {
    Strip strip;
    for (int col = 0; col <= 4; ++col) {
      for (int edge = 0; edge < 2; ++edge) {
        float x = -50.0f + 25.0f * static_cast<float>(col);
        float y = -50.0f + 25.0f * static_cast<float>(row + edge);
        bool crest = (col + 2 * (row + edge)) % 3 == 0;  // a loose ripple pattern
        Rgba c = crest ? Rgba{0x9C, 0xE8, 0xFF, 0x58} : Rgba{0x4C, 0xC4, 0xEC, 0x48};
        strip.push_back(vertex(x, y, -6, c, (x + 50) / 100, (y + 50) / 100));
      }
    }
    rows.push_back(withNormal(strip, 0, 0, 1));
  }
  return kzrw::model({meshOf(POSITION | NORMAL | COLOR | TEXCOORD0, FLOAT, rows)});
}

// --- Walls: four terracotta segments around the courtyard, short encoding; their sides in
// display list 0, their tops in display list 1.
void addBox(float x0, float y0, float x1, float y1, float height, Rgba top,
            std::vector<Strip>* sides, std::vector<Strip>* tops) {
  const float lightSide = 0.78f, shadeSide = 0.55f, foot = 0.7f;
  sides->push_back(
      withNormal(wallQuad(x0, y1, x1, y1, 0, height, lit(top, lightSide), foot), 0, 1, 0));
  sides->push_back(
      withNormal(wallQuad(x0, y0, x0, y1, 0, height, lit(top, lightSide), foot), -1, 0, 0));
  sides->push_back(
      withNormal(wallQuad(x0, y0, x1, y0, 0, height, lit(top, shadeSide), foot), 0, -1, 0));
  sides->push_back(
      withNormal(wallQuad(x1, y0, x1, y1, 0, height, lit(top, shadeSide), foot), 1, 0, 0));
  tops->push_back(flatQuad(x0, y0, x1, y1, height, [top](float x, float y) {
    return lit(top, 0.92f + 0.08f * (y - x) / 224.0f);
  }));
}

Bytes wallModel() {
  const Rgba wall{0xC4, 0x64, 0x44}, merlon{0xDC, 0x80, 0x5C};
  std::vector<Strip> sides, tops;
  addBox(-112, 100, 112, 112, 40, wall, &sides, &tops);
  addBox(-112, -112, 112, -100, 40, wall, &sides, &tops);
  addBox(-112, -100, -100, 100, 40, wall, &sides, &tops);
  addBox(100, -100, 112, 100, 40, wall, &sides, &tops);
  // Battlements: small blocks standing on the tops, a shade lighter so they show from above.
  for (int i = 0; i < 7; ++i) {
    float a = -96.0f + 32.0f * static_cast<float>(i);
    addBox(a - 5, 102, a + 5, 110, 52, merlon, &sides, &tops);
    addBox(a - 5, -110, a + 5, -102, 52, merlon, &sides, &tops);
    addBox(-110, a - 5, -102, a + 5, 52, merlon, &sides, &tops);
    addBox(102, a - 5, 110, a + 5, 52, merlon, &sides, &tops);
  }
  return kzrw::model({meshOf(POSITION | NORMAL | COLOR, SHORT, sides, tops)});
}

// --- Pillars: four marble octagons, float encoding with all eight record fields. Their model
// has one 32-byte header record and splits its three meshes over both mesh counts.
const float H = 0.70710677f;  // cos 45°, written out so the archive is the same everywhere
const float OCTAGON[8][2] = {{1, 0}, {H, H}, {0, 1}, {-H, H}, {-1, 0}, {-H, -H}, {0, -1}, {H, -H}};

// Light from the upper left: a side facing (-H, H) gets the most.
float sideLight(const float* dir) { return 0.62f + 0.38f * (H * (dir[1] - dir[0]) + 1) / 2; }

Strip octagon(float cx, float cy, float radius, float z, Rgba c) {
  // A convex polygon as one strip: zig-zag between the two halves.
  const int order[8] = {0, 1, 7, 2, 6, 3, 5, 4};
  Strip strip;
  for (int k : order) {
    strip.push_back(vertex(cx + radius * OCTAGON[k][0], cy + radius * OCTAGON[k][1], z, c,
                           OCTAGON[k][0], OCTAGON[k][1]));
  }
  return withNormal(strip, 0, 0, 1);
}

Bytes pillarModel() {
  const Rgba marble{0xF0, 0xEC, 0xE2}, shadow{0x18, 0x0C, 0x00, 0x78};
  const float radius = 10, height = 76;
  std::vector<Strip> shadows, sides, caps;
  for (float cx : {-75.0f, 75.0f}) {
    for (float cy : {75.0f, -75.0f}) {
      shadows.push_back(octagon(cx + 9, cy - 9, radius + 1, 0, shadow));
      Strip side;
      for (int k = 0; k <= 8; ++k) {
        const float* dir = OCTAGON[k % 8];
        Rgba c = lit(marble, sideLight(dir));
        kzrw::Vertex low = vertex(cx + radius * dir[0], cy + radius * dir[1], 0, lit(c, 0.7f));
        kzrw::Vertex high = vertex(cx + radius * dir[0], cy + radius * dir[1], height, c);
        for (kzrw::Vertex* v : {&low, &high}) {
          v->normal[0] = dir[0];
          v->normal[1] = dir[1];
          v->normal[2] = 0;
          v->texCoord[0] = static_cast<float>(k) / 8;
        }
        high.texCoord[1] = 1;
        side.push_back(low);
        side.push_back(high);
      }
      sides.push_back(side);
      caps.push_back(octagon(cx, cy, radius + 2, height, marble));
    }
  }
  const std::uint32_t all =
      MATRIX_INDEX | POSITION | NORMAL | COLOR | TEXCOORD0 | TEXCOORD1 | TEXCOORD2 | BLOCK24;
  // 1 | (2 + 1) = 3 meshes; the header record lies between the model header and the meshes.
  return kzrw::modelHeader(1, 2, 1, 0x33) + kzrw::filler(32, 0x99) + meshOf(all, FLOAT, shadows) +
         meshOf(all, FLOAT, sides) + meshOf(all, FLOAT, caps);
}

// --- Crystal: a translucent octahedron floating over the pool, float encoding. Its lower
// faces go first so that the upper ones lie over them from above.
Bytes crystalModel() {
  const float cz = 62, radius = 24, tip = 40;
  const float ring[4][2] = {{radius, 0}, {0, radius}, {-radius, 0}, {0, -radius}};
  const Rgba upper{0xFF, 0x62, 0xC8, 0xC8}, lower{0x9A, 0x28, 0x9A, 0xB0};
  std::vector<Strip> faces;
  for (int half = 0; half < 2; ++half) {
    float apex = half == 0 ? cz - tip : cz + tip;
    for (int k = 0; k < 4; ++k) {
      const float* a = ring[k];
      const float* b = ring[(k + 1) % 4];
      // Faces towards the upper left catch the light.
      float light = 0.6f + 0.4f * (((b[1] + a[1]) - (b[0] + a[0])) / (2 * radius) + 1) / 2;
      Rgba c = lit(half == 0 ? lower : upper, light);
      Rgba peak = half == 0 ? c : lit(c, 1.25f);
      faces.push_back(
          {vertex(a[0], a[1], cz, c), vertex(b[0], b[1], cz, c), vertex(0, 0, apex, peak)});
    }
  }
  return kzrw::model({meshOf(POSITION | COLOR, FLOAT, faces)});
}

Bytes demoArchive() {
  std::vector<Bytes> models = {floorModel(), poolModel(),   waterModel(),
                               wallModel(),  pillarModel(), crystalModel()};
  Bytes data;
  std::vector<std::uint32_t> at;
  for (const Bytes& m : models) {
    at.push_back(static_cast<std::uint32_t>(data.size()));
    data = data + m;
  }
  kzrw::ArchiveLayout layout;
  // The table gives the drawing order, lowest first: the pool and its water lie below the floor,
  // whose hole then hides their near sides once the view is tilted. It also holds an entry
  // without a model, and names the water twice.
  layout.offsets = {at[1], 0xFFFFFFFF, at[2], at[2], at[0], at[3], at[4], at[5]};
  return kzrw::archive(data, layout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kzr-make-demo OUTPUT\n");
    return 2;
  }
  try {
    kzrw::writeFile(argv[1], demoArchive());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kzr-make-demo: %s\n", e.what());
    return 1;
  }
  return 0;
}
