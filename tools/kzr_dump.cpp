// kzr-dump: what one display pass of the viewer draws for an archive.
//
// The viewer's own archive code runs against the capture library, so the numbers are those of the
// calls the viewer makes, not of a second reading of the format; the walk's own notes tell each
// strip's encoding. Unlike the viewer, this tool says why it cannot read a file.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/start_up.h"
#include "archive/archive.h"
#include "capture/capture.h"
#include "capture/text_form.h"

namespace {

enum Encoding { FLOAT_STRIPS, SHORT_STRIPS, UNKNOWN_STRIPS, ENCODINGS };

struct StripCounts {
  long long strips = 0, vertices = 0, empty = 0;
};

struct Summary {
  StripCounts counts[ENCODINGS];
  bool anyFinite = false;
  float low[3], high[3];
  long long nonFinite = 0;
  int colorLow[4] = {255, 255, 255, 255}, colorHigh[4] = {0, 0, 0, 0};
  long long translucent = 0;
};

Summary summary;
Encoding stripEncoding = UNKNOWN_STRIPS;
long long stripVertices = 0;
bool printCalls = false;

Encoding encodingOf(int command) {
  if (command == CMD_STRIP_FLOAT) return FLOAT_STRIPS;
  if (command == CMD_STRIP_SHORT) return SHORT_STRIPS;
  return UNKNOWN_STRIPS;
}

void countVertex(const capture::Call& call) {
  ++summary.counts[stripEncoding].vertices;
  ++stripVertices;
  const float xyz[3] = {call.real(0), call.real(1), call.real(2)};
  if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2])) {
    ++summary.nonFinite;
  } else {
    for (int i = 0; i < 3; ++i) {
      summary.low[i] = summary.anyFinite ? std::fmin(summary.low[i], xyz[i]) : xyz[i];
      summary.high[i] = summary.anyFinite ? std::fmax(summary.high[i], xyz[i]) : xyz[i];
    }
    summary.anyFinite = true;
  }
  // The vertex takes OpenGL's current colour, whichever record set it.
  const std::uint8_t* color = capture::state().attributes.color;
  for (int i = 0; i < 4; ++i) {
    if (color[i] < summary.colorLow[i]) summary.colorLow[i] = color[i];
    if (color[i] > summary.colorHigh[i]) summary.colorHigh[i] = color[i];
  }
  if (color[3] < 255) ++summary.translucent;
}

class Summarise : public capture::Consumer {
 public:
  void onCall(const capture::Call& call) override {
    if (printCalls) {
      std::fputs(capture::formatCall(call).c_str(), stdout);
      std::fputc('\n', stdout);
      return;
    }
    switch (call.op) {
      case capture::Op::Begin:
        stripEncoding = encodingOf(capture::state().walk.stripCommand);
        ++summary.counts[stripEncoding].strips;
        stripVertices = 0;
        break;
      case capture::Op::Vertex: countVertex(call); break;
      case capture::Op::End:
        if (stripVertices == 0) ++summary.counts[stripEncoding].empty;
        break;
      default: break;
    }
  }
};

// Why the viewer would draw nothing from this path; empty when it can be dumped.
std::string unreadableReason(const std::string& path) {
  if (path.size() >= ARCHIVE_PATH_CAPACITY) return "path longer than the viewer takes (4095 bytes)";
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  // A FIFO or a device would block the open or has no size to measure.
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::strerror(errno);
  bool empty = std::getc(file) == EOF;
  int readError = std::ferror(file) != 0 ? errno : 0;
  std::fclose(file);
  if (readError != 0) return std::strerror(readError);
  if (empty) return "empty file";
  return "";
}

// The path as one line of printable text, whatever bytes it holds.
std::string printable(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void printCounts(const char* name, const StripCounts& c) {
  std::printf("%-7s %12lld %12lld %15lld\n", name, c.strips, c.vertices, c.empty);
}

void printStrips() {
  StripCounts all;
  for (const StripCounts& c : summary.counts) {
    all.strips += c.strips;
    all.vertices += c.vertices;
    all.empty += c.empty;
  }
  std::printf("%-7s %12s %12s %15s\n", "", "strips", "vertices", "without vertex");
  printCounts("float", summary.counts[FLOAT_STRIPS]);
  printCounts("short", summary.counts[SHORT_STRIPS]);
  // Only if a strip's encoding is not known, which the walk's notes rule out.
  if (summary.counts[UNKNOWN_STRIPS].strips != 0)
    printCounts("unknown", summary.counts[UNKNOWN_STRIPS]);
  printCounts("all", all);
}

void printBox() {
  const char* axes[3] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    if (!summary.anyFinite) {
      std::printf("%-7s none\n", axes[i]);
    } else {
      std::printf("%-7s %s .. %s\n", axes[i], capture::formatFloat(summary.low[i]).c_str(),
                  capture::formatFloat(summary.high[i]).c_str());
    }
  }
  std::printf("%-7s %lld positions, not in the box\n", "inf/nan", summary.nonFinite);
}

void printColors(long long vertices) {
  const char* channels[4] = {"red", "green", "blue", "alpha"};
  for (int i = 0; i < 4; ++i) {
    if (vertices == 0) {
      std::printf("%-7s none\n", channels[i]);
    } else {
      std::printf("%-7s 0x%02x .. 0x%02x", channels[i], summary.colorLow[i], summary.colorHigh[i]);
      if (i == 3) std::printf(", %lld of %lld vertices translucent", summary.translucent, vertices);
      std::printf("\n");
    }
  }
}

// The initial view takes x and y from -128 to 128 and z from -256 to 256; "f" halves the box's
// image and "h" doubles it, exactly, since both are powers of two.
void printFit() {
  if (!summary.anyFinite) {
    std::printf("%-7s nothing to fit\n", "view");
    return;
  }
  double ratio = 0;
  const double half[3] = {128, 128, 256};
  for (int i = 0; i < 3; ++i) {
    double extent =
        std::fmax(std::fabs(double{summary.low[i]}), std::fabs(double{summary.high[i]}));
    ratio = std::fmax(ratio, extent / half[i]);
  }
  if (ratio == 0) {
    std::printf("%-7s fits at every scale (every position is the origin)\n", "view");
    return;
  }
  int presses = 0;
  if (ratio > 1) {
    while (ratio > 1) ratio /= 2, ++presses;
    std::printf("%-7s fits after %d press%s of f\n", "view", presses, presses == 1 ? "" : "es");
    return;
  }
  while (ratio * 2 <= 1) ratio *= 2, ++presses;
  if (presses == 0) {
    std::printf("%-7s fits as it starts; a press of h would cut it\n", "view");
  } else {
    std::printf("%-7s fits as it starts; up to %d press%s of h keep it whole\n", "view", presses,
                presses == 1 ? "" : "es");
  }
}

void printSummary() {
  printStrips();
  long long vertices = 0;
  for (const StripCounts& c : summary.counts) vertices += c.vertices;
  printBox();
  printColors(vertices);
  printFit();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Prints what one display pass of the KZR viewer draws for the archive at PATH: strips,\n"
      "vertices and strips without a vertex for each encoding, the box of the finite positions,\n"
      "the range of the colours, and how many presses of f (or h) make the box fit the view.",
      "kzr-dump"};
  std::string path;
  app.add_option("PATH", path, "the archive, as it would be typed at the viewer's prompt")
      ->required();
  app.add_flag("--calls", printCalls,
               "print the pass's GL calls instead, one a line, in order; floats are exact\n"
               "(a NaN is written as its bit pattern)");
  app.footer(
      "Exit status: 0 when PATH was read, 1 when it cannot be (the reason goes to stderr), 2 for\n"
      "a usage error.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // exit() prints the help on stdout or the complaint on stderr; a usage error is status 2.
    return app.exit(e) == 0 ? 0 : 2;
  }

  std::string reason = unreadableReason(path);
  if (!reason.empty()) {
    std::fprintf(stderr, "kzr-dump: %s: %s\n", printable(path).c_str(), reason.c_str());
    return 1;
  }
  std::memcpy(archivePath, path.c_str(), path.size() + 1);
  Summarise summarise;
  {
    capture::Attach attached(summarise);
    displayArchive();
  }
  if (!printCalls) printSummary();
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "kzr-dump: cannot write the output: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
