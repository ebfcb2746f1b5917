// Writes the levels the pages are checked on beside the export's, into the folder named on the
// command line as NAME.kzr: edges through rows and columns of pixel centres, a lattice of such
// edges in every direction, layers of steep colours on such edges, a dense generated level of
// blended strips, long thin triangles, and triangles reaching to the largest floats.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive_writer.h"

namespace {

using kzrw::Bytes;
using kzrw::Vertex;

constexpr std::uint32_t POSITION_COLOR = VF_POSITION | VF_COLOR;

Vertex vertex(float x, float y, float z, std::uint32_t rgba) {
  return kzrw::vertexAt(x, y, z, rgba);
}

Bytes levelOf(const std::vector<std::vector<Vertex>>& strips) {
  std::vector<Bytes> commands;
  for (const auto& strip : strips)
    commands.push_back(kzrw::strip(CMD_STRIP_FLOAT, POSITION_COLOR, strip));
  return kzrw::archive({kzrw::model({kzrw::mesh(POSITION_COLOR, kzrw::displayList(commands))})});
}

// The window is 256 pixels across 256 units, so a pixel's centre lies at a half unit. A quad
// whose top and bottom edges run through rows of centres, and one whose sides run through
// columns of them, each in two colours so that a tie shows.
Bytes quadThroughCentres(bool rows) {
  auto at = [rows](float along, float across, std::uint32_t rgba) {
    return rows ? vertex(along, across, 0, rgba) : vertex(across, along, 0, rgba);
  };
  return levelOf({{at(-20, 0.5f, 0xFF4020FFu), at(20, 0.5f, 0x20FF40FFu),
                   at(-20, 10.5f, 0x4020FFFFu), at(20, 10.5f, 0xFFFFFFFFu)},
                  {at(-30, -40.5f, 0x80808080u), at(30, -40.5f, 0x80808080u),
                   at(-30, -20.5f, 0xC0C0FF80u), at(30, -20.5f, 0xC0C0FF80u)}});
}

// Strips over a grid of half units: edges through pixel centres across, along and at every
// slope the grid gives, and after f or h at quarter and whole units.
Bytes lattice() {
  std::vector<std::vector<Vertex>> strips;
  for (int row = 0; row < 12; ++row) {
    std::vector<Vertex> strip;
    for (int i = 0; i < 24; ++i) {
      float x = -60.5f + 5.0f * static_cast<float>(i / 2) + static_cast<float>(row % 3);
      float y = -60.5f + 10.0f * static_cast<float>(row) + 5.0f * static_cast<float>(i % 2) +
                static_cast<float>(i % 3);
      auto shade = static_cast<std::uint32_t>(row * 19 + i * 7);
      strip.push_back(
          vertex(x, y, static_cast<float>(row), (shade * 0x01030507u) | (row % 2 ? 0xC0u : 0xFFu)));
    }
    strips.push_back(strip);
  }
  return levelOf(strips);
}

// A generated level: many strips of random corners, colours and alpha over each other, as a
// level of its own would be, not shaped by this code's idea of the page.
Bytes dense() {
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  auto coordinate = [&next](float range) {
    return (static_cast<float>(next() >> 8) / 16777216.0f - 0.5f) * range;
  };
  std::vector<std::vector<Vertex>> strips;
  for (int s = 0; s < 400; ++s) {
    float x = coordinate(240), y = coordinate(240), z = coordinate(400);
    std::vector<Vertex> strip;
    int count = 3 + static_cast<int>(next() % 30);
    for (int i = 0; i < count; ++i) {
      x += coordinate(24);
      y += coordinate(24);
      std::uint32_t rgba = next() | (s % 3 == 0 ? 0xFFu : 0x40u);
      strip.push_back(vertex(x, y, z + coordinate(40), rgba));
    }
    strips.push_back(strip);
  }
  return levelOf(strips);
}

// Layers of translucent strips whose horizontal edges run through rows of pixel centres, their
// slanted edges anywhere, in colours that change steeply across each triangle: a row put right
// on such an edge shows any change to the colours of the triangle it belongs to.
Bytes tieGradients() {
  std::vector<std::vector<Vertex>> strips;
  std::uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  for (int layer = 0; layer < 3; ++layer) {
    for (int row = 0; row < 20; ++row) {
      std::vector<Vertex> strip;
      float bottom = -100.5f + 10.0f * static_cast<float>(row) + static_cast<float>(layer);
      float top = bottom + 4.0f + static_cast<float>((row + layer) % 4) * 0.5f;
      for (int i = 0; i < 30; ++i) {
        float x = -110.0f + 7.37f * static_cast<float>(i / 2) + 2.9f * static_cast<float>(layer) +
                  1.3f * static_cast<float>(i % 2);
        strip.push_back(vertex(x, i % 2 ? top : bottom, static_cast<float>(layer),
                               (next() & 0xFFFFFF00u) | 0x90u));
      }
      strips.push_back(strip);
    }
  }
  return levelOf(strips);
}

// Slivers less than a pixel wide across the whole window, at many slopes.
Bytes longThin() {
  std::vector<std::vector<Vertex>> strips;
  for (int i = 0; i < 24; ++i) {
    float t = static_cast<float>(i) * 0.13f;
    float x0 = -120.0f + 10.0f * static_cast<float>(i), y0 = -125.0f;
    float x1 = 120.0f - 7.3f * static_cast<float>(i) * t, y1 = 125.0f;
    float width = 0.05f + 0.04f * static_cast<float>(i);
    auto rgba = 0x30C0F0FFu ^ (static_cast<std::uint32_t>(i) * 0x0B0D0700u);
    strips.push_back({vertex(x0, y0, 0, rgba), vertex(x0 + width, y0, 0, rgba),
                      vertex(x1, y1, 0, rgba ^ 0xFF000000u),
                      vertex(x1 + width, y1 + 0.3f, 0, rgba)});
    strips.push_back(
        {vertex(-125, y0 + 10.0f * static_cast<float>(i), 1, rgba),
         vertex(125, y0 + 10.0f * static_cast<float>(i) + 3.0f * t, 1, rgba),
         vertex(-125, y0 + 10.0f * static_cast<float>(i) + width, 1, rgba ^ 0xFFFF00u)});
  }
  return levelOf(strips);
}

// One triangle with corners far outside the window, as GL clips it.
Bytes farCorners(float reach) {
  return levelOf({{vertex(-reach, -reach, 0, 0xFF8040FFu), vertex(reach, -reach, 0, 0x40FF80FFu),
                   vertex(0, reach, 0, 0x4080FFFFu)}});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::pair<const char*, Bytes> archives[] = {
      {"tie-rows", quadThroughCentres(true)},
      {"tie-columns", quadThroughCentres(false)},
      {"lattice", lattice()},
      {"tie-gradients", tieGradients()},
      {"dense", dense()},
      {"long-thin", longThin()},
      {"far-1e38", farCorners(1e38f)},
      {"far-3.4e38", farCorners(3.4e38f)},
  };
  try {
    for (const auto& [name, bytes] : archives) {
      kzrw::writeFile(std::string(argv[1]) + "/" + name + ".kzr", bytes);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
