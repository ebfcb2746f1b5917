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
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/start_up.h"
#include "archive/archive.h"
#include "hostile_archives.h"

#ifdef KZR_REWALK_MESA
#include <GL/gl.h>

#include "viewer_context.h"
#endif

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void setArchivePath(const std::string& path) {
  if (path.size() >= ARCHIVE_PATH_CAPACITY) throw std::runtime_error("path too long: " + path);
  std::memset(archivePath, 0, ARCHIVE_PATH_CAPACITY);
  std::memcpy(archivePath, path.data(), path.size());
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
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::string seconds = std::to_string(minimum);
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(KZR_REWALK_NULL, KZR_REWALK_NULL, archive.c_str(), seconds.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char text[64] = {};
  ssize_t got = read(out[0], text, sizeof text - 1);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the do-nothing GL child failed");
  }
  return std::atof(text);
}

struct Options {
  std::vector<int> kibibytes{1, 2, 4, 8, 16};
  double limit = 60;
};

std::vector<int> parseSizes(const char* list) {
  std::vector<int> sizes;
  for (const char* p = list; *p != '\0';) {
    char* end = nullptr;
    long value = std::strtol(p, &end, 10);
    if (end == p || value <= 0) throw std::runtime_error("bad --sizes");
    sizes.push_back(static_cast<int>(value));
    p = *end == ',' ? end + 1 : end;
  }
  return sizes;
}

void writeArchive(const char* sizeAndPath) {
  const char* colon = std::strchr(sizeAndPath, ':');
  if (colon == nullptr) throw std::runtime_error("--write=BYTES:PATH");
  kzrw::writeFile(colon + 1, kzrw::rewalkArchive(std::strtoul(sizeAndPath, nullptr, 10)).bytes);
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
    setArchivePath(path);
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
  try {
    Options options;
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg.rfind("--write=", 0) == 0) {
        writeArchive(argv[i] + 8);
        return 0;
      } else if (arg.rfind("--sizes=", 0) == 0) {
        options.kibibytes = parseSizes(argv[i] + 8);
      } else if (arg.rfind("--limit=", 0) == 0) {
        options.limit = std::atof(argv[i] + 8);
      } else {
        std::fprintf(stderr,
                     "usage: kzr_bench_rewalk [--sizes=1,2,4] [--limit=SECONDS] | "
                     "--write=BYTES:PATH\n");
        return 2;
      }
    }
    bench::makeViewerContext();
    measure(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kzr_bench_rewalk: %s\n", e.what());
    return 1;
  }
  return 0;
}

#endif
