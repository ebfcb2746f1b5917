// kzr help [SUBCOMMAND]: the help of kzr, or of one subcommand, as `git help` answers it: the
// same text as --help, on stdout.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/usage_message.h"

namespace kzr::cli {

namespace {

const CLI::App* subcommandNamed(const CLI::App& kzr, const std::string& name) {
  auto named = kzr.get_subcommands([&name](const CLI::App* sub) { return sub->check_name(name); });
  return named.empty() ? nullptr : named.front();
}

// The formatter is asked directly: App::help() would hand over to the subcommand parsed, which
// is help itself.
int printHelp(const CLI::App& kzr, const std::string& name) {
  const CLI::App* app = name.empty() ? &kzr : subcommandNamed(kzr, name);
  std::string title = name.empty() ? kzr.get_name() : kzr.get_name() + " " + app->get_name();
  std::fputs(app->get_formatter()->make_help(app, title, CLI::AppFormatMode::Normal).c_str(),
             stdout);
  return 0;
}

}  // namespace

Subcommand addHelpCommand(CLI::App& kzr) {
  auto name = std::make_shared<std::string>();
  CLI::App* help = kzr.add_subcommand("help", "the help of kzr, or of one subcommand");
  help->footer(
      "Prints what 'kzr --help' prints, or with SUBCOMMAND what 'kzr SUBCOMMAND --help'\n"
      "prints.\n\n"
      "Exit status: 0, 2 when kzr has no such SUBCOMMAND or for another usage error.");
  help->add_option("SUBCOMMAND", *name, "the subcommand whose help to print");
  help->parse_complete_callback([&kzr, name] {
    if (!name->empty() && subcommandNamed(kzr, *name) == nullptr) {
      throw UsageError(notASubcommand(&kzr, *name));
    }
  });
  return {help, [&kzr, name] { return printHelp(kzr, *name); }};
}

}  // namespace kzr::cli
