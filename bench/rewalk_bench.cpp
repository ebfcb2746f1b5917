// The seek-back re-walk archive (kzrw::rewalkArchive): what one display pass over it costs as the
// viewer draws it, into an offscreen Mesa context of the window's size and drawing state, beside
// the same pass against a GL that does nothing (this program built again with null_gl.cpp, run as
// a child). Slow by design, so it is no part of the test run.
//
//   kzr_bench_rewalk [--sizes=1,2,4,8,16] [--limit=SECONDS]
//       one row a size in KiB; a figure whose one pass would take longer than the limit
//       (default 60 s) is not measured but extrapolated from the last measured size, and marked ~
//   kzr_bench_rewalk --write=BYTES:PATH      writes the archive of that many bytes to PATH
//   kzr_bench_rewalk_null ARCHIVE SECONDS    the child: seconds per pass, over at least SECONDS
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive_path/archive_path.h"
#include "hostile_archives.h"

#ifdef KZR_REWALK_MESA
#include <GL/gl.h>

#include <CLI/CLI.hpp>

#include "bench_stats.h"
#include "child_process.h"
#include "viewer_context.h"
#endif

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Mean seconds of `pass` over at least `minimum` seconds and at least one run.
template <typename Pass>
double secondsPerPass(Pass pass, double minimum) {
  int runs = 0;
  double start = now(), elapsed = 0;
  do {
    pass();
    ++runs;
    elapsed = now() - start;
  } while (elapsed < minimum);
  return elapsed / runs;
}

}  // namespace

#ifndef KZR_REWALK_MESA

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kzr_bench_rewalk_null ARCHIVE SECONDS\n");
    return 2;
  }
  setArchivePath(argv[1]);
  displayArchive();  // warms the file cache
  std::printf("%.9g\n", secondsPerPass(displayArchive, std::atof(argv[2])));
  return 0;
}

#else

namespace {

void finishedPass() {
  displayArchive();
  glFinish();
}

// Share of the window's pixels that one pass over black leaves lit.
double coveredShare() {
  glClear(GL_COLOR_BUFFER_BIT);
  finishedPass();
  std::vector<std::uint8_t> picture = bench::viewerPicture();
  std::size_t pixels = picture.size() / 3, lit = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    if (picture[3 * i] != 0 || picture[3 * i + 1] != 0 || picture[3 * i + 2] != 0) ++lit;
  }
  return static_cast<double>(lit) / static_cast<double>(pixels);
}

double nullSecondsPerPass(const std::string& archive, double minimum) {
  harness::ChildResult child =
      harness::runChild({KZR_REWALK_NULL, archive, std::to_string(minimum)});
  if (child.exitCode != 0 || child.out.empty()) {
    throw std::runtime_error("the do-nothing GL child failed: " + child.err);
  }
  return std::atof(child.out.c_str());
}

struct Options {
  std::vector<int> kibibytes{1, 2, 4, 8, 16};
  double limit = 60;
};

void writeArchive(const std::string& sizeAndPath) {
  std::size_t colon = sizeAndPath.find(':');
  if (colon == std::string::npos) throw std::runtime_error("--write=BYTES:PATH");
  kzrw::writeFile(sizeAndPath.substr(colon + 1),
                  kzrw::rewalkArchive(std::strtoul(sizeAndPath.c_str(), nullptr, 10)).bytes);
}

// One figure: measured when its predicted pass fits the limit, else extrapolated (marked ~).
struct Figure {
  double seconds = 0;
  bool measured = false;
};

std::string show(const Figure& f) {
  char text[32];
  if (f.seconds >= 1) {
    std::snprintf(text, sizeof text, "%s%.3g s", f.measured ? "" : "~", f.seconds);
  } else {
    std::snprintf(text, sizeof text, "%s%.3g ms", f.measured ? "" : "~", f.seconds * 1e3);
  }
  return text;
}

// Extrapolates from the last measured figure in proportion to `work`, which the pass's time
// follows: vertices drawn for Mesa (each triangle fills the window), bytes walked without GL.
struct Extrapolation {
  double secondsPerWork = 0;
  Figure next(double work, double limit, const std::function<double()>& measure) {
    double predicted = secondsPerWork * work;
    if (secondsPerWork > 0 && predicted > limit) return {predicted, false};
    Figure f{measure(), true};
    secondsPerWork = f.seconds / work;
    return f;
  }
};

void measure(const Options& options) {
  std::string folder = KZR_REWALK_DIR;
  mkdir(folder.c_str(), 0700);
  std::printf("Renderer: %s\n\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  std::printf(
      "| Size | Entries | Meshes | Vertices a pass | Bytes walked a pass | Walked / size | "
      "Window lit | Mesa a pass | Do-nothing GL a pass | Mesa / do-nothing |\n"
      "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  Extrapolation mesa, none;
  for (int kib : options.kibibytes) {
    kzrw::RewalkArchive hostile = kzrw::rewalkArchive(static_cast<std::size_t>(kib) * 1024);
    std::string path = folder + "/rewalk-" + std::to_string(kib) + "k.kzr";
    kzrw::writeFile(path, hostile.bytes);
    if (!setArchivePath(path)) throw std::runtime_error("path too long: " + path);
    auto vertices = static_cast<double>(hostile.verticesPerPass);
    auto walked = static_cast<double>(hostile.bytesWalkedPerPass);
    Figure withoutGl =
        none.next(walked, options.limit, [&] { return nullSecondsPerPass(path, 1); });
    double lit = -1;
    Figure withMesa = mesa.next(vertices, options.limit, [&] {
      lit = coveredShare();  // also warms the file cache
      return secondsPerPass(finishedPass, 1);
    });
    std::printf("| %d KiB | %d | %d | %lld | %lld | %.0f | %s | %s | %s | %.0f |\n", kib,
                hostile.entries, hostile.meshes, static_cast<long long>(hostile.verticesPerPass),
                static_cast<long long>(hostile.bytesWalkedPerPass), walked / (kib * 1024.0),
                lit < 0 ? "" : (std::to_string(static_cast<int>(lit * 100 + 0.5)) + " %").c_str(),
                show(withMesa).c_str(), show(withoutGl).c_str(),
                withMesa.seconds / withoutGl.seconds);
    std::fflush(stdout);
    std::remove(path.c_str());
  }
  rmdir(folder.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string sizes, write;
  CLI::App app{"The seek-back re-walk archive against Mesa and against a GL that does nothing"};
  app.add_option("--sizes", sizes, "archive sizes in KiB, ascending (default 1,2,4,8,16)");
  app.add_option("--limit", options.limit,
                 "longest pass measured, in seconds; longer ones are extrapolated");
  app.add_option("--write", write, "BYTES:PATH: only write the archive of that size to PATH");
  CLI11_PARSE(app, argc, argv);
  try {
    if (!write.empty()) {
      writeArchive(write);
      return 0;
    }
    if (!sizes.empty()) options.kibibytes = bench::parseSizeList(sizes, 384);
    bench::makeViewerContext();
    measure(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kzr_bench_rewalk: %s\n", e.what());
    return 1;
  }
  return 0;
}

#endif
