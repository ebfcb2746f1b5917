// kzr: the viewer's companion command. Every subcommand runs the viewer's own code (start-up,
// display pass, keys) against the capture library, so what it reports, draws or writes is what
// the viewer does.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <vector>

#include "cli/commands.h"
#include "cli/usage_message.h"
#include "core/diagnostics.h"
#include "core/standard_descriptors.h"

namespace kzr::cli {
namespace {

// A full disk or a closed pipe must not pass for success.
int flushedStatus(int status) { return core::reported(core::standardOutput()) == 0 ? status : 1; }

// Whatever a library throws ends kzr with its reason and status 1, never with an abort.
int runCaught(const Subcommand& command) {
  try {
    return command.run();
  } catch (const std::bad_alloc&) {
    core::reportGeneral("out of memory");
  } catch (const std::exception& e) {
    core::reportGeneral(e.what());
  }
  return 1;
}

}  // namespace
}  // namespace kzr::cli

int main(int argc, char** argv) {
  // Before anything opens a descriptor: no output, temporary file or pipe may get 0, 1 or 2.
  kzr::core::openClosedStandardDescriptors();
  using namespace kzr::cli;
  // Past a file size limit a write then fails with EFBIG, and kzr removes its temporary file,
  // rather than being killed with it left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  CLI::App app{
      "Companion of the KZR viewer: what it draws for an archive, as numbers, calls,\n"
      "pictures or a glTF file.",
      "kzr"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "kzr " KZR_VERSION, "prints the version and exits");
  std::string usageLine;
  app.failure_message([&usageLine](const CLI::App* kzr, const CLI::Error& error) {
    return usageLine = usageMessage(kzr, error);
  });
  app.footer(
      "Exit status: 0 on success, 1 when an archive cannot be read or the output cannot be\n"
      "written (the reason goes to stderr), 2 for a usage error.\n"
      "Run 'kzr help SUBCOMMAND' or 'kzr SUBCOMMAND --help' for each subcommand.");
  std::vector<Subcommand> commands = {
      addInfoCommand(app),  addCallsCommand(app), addRenderCommand(app), addExportCommand(app),
      addPatchCommand(app), addViewCommand(app),  addHelpCommand(app)};
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // exit() prints the help on stdout or the complaint on stderr; a usage error is status 2.
    if (app.exit(e) == 0) return 0;
    for (const Subcommand& command : commands) {
      if (command.usageRefused && command.app->parsed()) command.usageRefused(usageLine);
    }
    return 2;
  }
  for (const Subcommand& command : commands) {
    if (command.app->parsed()) return flushedStatus(runCaught(command));
  }
  return 2;
}
