// Every subcommand that reads an archive, given one it cannot read: one line on stderr naming
// the path and the reason, exit status 1, nothing on stdout, and no file written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "display_harness.h"
#include "kzr_runner.h"

namespace {

struct Unreadable {
  std::string path, message;  // the message without "kzr: " and the line end
};

std::vector<Unreadable> unreadablePaths() {
  std::string folder = harness::tempPath("folder");
  mkdir(folder.c_str(), 0700);
  std::string empty = harness::tempPath("empty.kzr");
  kzrw::writeFile(empty, {});
  std::string fifo = harness::tempPath("fifo.kzr");
  mkfifo(fifo.c_str(), 0600);
  std::string missing = harness::tempPath("missing.kzr");
  std::string newline = harness::tempPath("new\nline.kzr");
  std::string tooLong(4096, 'p');
  return {
      {missing, missing + ": No such file or directory"},
      {newline, harness::tempPath("new\\x0aline.kzr") + ": No such file or directory"},
      {folder, folder + ": Is a directory"},
      {empty, empty + ": empty file"},
      {fifo, fifo + ": not a regular file"},
      {tooLong, tooLong + ": path longer than the viewer takes (4095 bytes)"},
      {"/proc/self/status",
       "/proc/self/status: measures as empty though it yields bytes; the viewer draws nothing"},
  };
}

struct Subcommand {
  std::string name;
  std::string output;  // the file it would write; empty for none
};

TEST(KzrUnreadable, EverySubcommandReportsAnUnreadableArchiveOnOneLine) {
  const Subcommand subcommands[] = {
      {"info", ""},
      {"calls", ""},
      {"render", harness::tempPath("unreadable.png")},
      {"export", harness::tempPath("unreadable.glb")},
  };
  for (const Unreadable& c : unreadablePaths()) {
    for (const Subcommand& s : subcommands) {
      std::vector<std::string> args = {s.name, c.path};
      if (!s.output.empty()) args.insert(args.end(), {"-o", s.output});
      harness::ChildResult r = harness::runKzr(args);
      EXPECT_EQ(r.exitCode, 1) << s.name << ": " << c.message;
      EXPECT_EQ(r.err, "kzr: " + c.message + "\n") << s.name;
      EXPECT_EQ(r.out, "") << s.name;
      if (!s.output.empty()) {
        EXPECT_FALSE(std::filesystem::exists(s.output)) << s.name;
      }
    }
  }
}

}  // namespace
