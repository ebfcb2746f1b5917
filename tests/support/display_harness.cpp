/*
 * Draws archives in this process and returns the GL calls as lines of text. drawArchive writes its
 * bytes to the temporary folder and passes the path to drawFile, which clears the shared log, runs
 * one display pass and returns the log's lines. markerModel and markers make matching input and
 * expected output.
 */
#include "display_harness.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "archive/archive.h"
#include "archive_path/archive_path.h"
#include "capture/text_form.h"

namespace harness {

std::function<void(const std::string&)> onLine;

namespace {

// Attached on first use, and for the rest of the test program.
capture::TextLog& textLog() {
  // Built once, in this order, and destroyed in reverse: the log and the watcher each outlive the
  // Attach that was given them.
  static capture::TextLog log;
  static capture::Attach attached(log);
  static struct Watcher : capture::Consumer {
    void onCall(const capture::Call& call) override {
      if (onLine) onLine(capture::formatCall(call));
    }
  } watcher;
  static capture::Attach watching(watcher);
  return log;
}

std::string makeTempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kzr-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer ending in a null.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return name.data();
}
}  // namespace

const std::vector<std::string>& calls() { return textLog().lines(); }
void clearCalls() { textLog().clear(); }

std::string tempPath(const std::string& name) {
  // Removed again when the test program ends.
  static const struct Folder {
    std::string path = makeTempFolder();
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } folder;
  return folder.path + "/" + name;
}

std::vector<std::string> drawFile(const std::string& path) {
  if (!setArchivePath(path)) throw std::runtime_error("path too long: " + path);
  // Also attaches the log on first use, so it must come before the pass.
  clearCalls();
  displayArchive();
  return calls();
}

std::vector<std::string> drawArchive(const kzrw::Bytes& bytes) {
  std::string path = tempPath("archive.kzr");
  kzrw::writeFile(path, bytes);
  return drawFile(path);
}

kzrw::Bytes markerModel(float x) {
  kzrw::Vertex v;
  v.position[0] = x;
  return kzrw::model({kzrw::mesh(
      VF_POSITION, kzrw::displayList({kzrw::strip(CMD_STRIP_FLOAT, VF_POSITION, {v})}))});
}

std::vector<std::string> markers(std::initializer_list<const char*> xs) {
  std::vector<std::string> calls;
  for (const char* x : xs) {
    // Three lines a marker and one flush at the end: two markers give seven lines.
    calls.insert(calls.end(), {BEGIN, std::string("glVertex3f(") + x + ", 0, 0)", END});
  }
  calls.push_back(FLUSH);
  return calls;
}

}  // namespace harness
