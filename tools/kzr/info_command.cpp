// kzr info PATH and kzr calls PATH: what one display pass draws, as a summary or call by call.
#include <cstdio>
#include <memory>
#include <string>

#include "archive/archive.h"
#include "archive_input.h"
#include "capture/text_form.h"
#include "commands.h"
#include "pass_summary.h"

namespace {

// Registers PATH on `command`; the returned path is filled in by the parse.
std::shared_ptr<std::string> pathOption(CLI::App* command) {
  auto path = std::make_shared<std::string>();
  command->add_option("PATH", *path, "the archive, as it would be typed at the viewer's prompt")
      ->required();
  return path;
}

// Status 1, with the reason reported, when the viewer could not read `path`.
bool usable(const std::string& path) {
  std::string reason = unreadableReason(path);
  if (reason.empty()) return true;
  reportUnreadable(path, reason);
  return false;
}

int runInfo(const std::string& path) {
  if (!usable(path)) return 1;
  setArchivePath(path);
  PassSummary summary = summarisePass();
  summary.print(stdout);
  std::int64_t size = fileSize(path);
  summary.printWork(stdout, size);
  double walked = summary.walkedPerFileByte(size);
  if (walked > PassSummary::FAR_MORE) {
    std::fflush(stdout);
    std::fprintf(
        stderr,
        "kzr: %s: warning: one display pass walks %.0f times the file's bytes, and the viewer "
        "makes one on every key\n",
        printable(path).c_str(), walked);
  }
  return 0;
}

int runCalls(const std::string& path) {
  if (!usable(path)) return 1;
  setArchivePath(path);
  capture::TextLog printed([](const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
  });
  capture::Attach attached(printed);
  displayArchive();
  return 0;
}

}  // namespace

Subcommand addInfoCommand(CLI::App& kzr) {
  CLI::App* info = kzr.add_subcommand("info", "what one display pass draws, in numbers");
  info->footer(
      "Prints what one display pass of the viewer draws for the archive at PATH: strips,\n"
      "vertices and strips without a vertex for each encoding, the box of the finite positions,\n"
      "the range of the colours, and how many presses of f (or h) make the box fit the view.");
  auto path = pathOption(info);
  return {info, [path] { return runInfo(*path); }};
}

Subcommand addCallsCommand(CLI::App& kzr) {
  CLI::App* calls = kzr.add_subcommand("calls", "the GL calls of one display pass");
  calls->footer(
      "Prints the GL calls of one display pass of the viewer over the archive at PATH, one a\n"
      "line, in order; floats are exact (a NaN is written as its bit pattern).");
  auto path = pathOption(calls);
  return {calls, [path] { return runCalls(*path); }};
}
