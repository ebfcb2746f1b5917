// The subcommands of kzr. Each registers itself on the app and hands back what runs it.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace kzr::cli {

struct Subcommand {
  CLI::App* app;
  std::function<int()> run;  // returns the exit status
};

Subcommand addInfoCommand(CLI::App& kzr);
Subcommand addCallsCommand(CLI::App& kzr);
Subcommand addRenderCommand(CLI::App& kzr);
Subcommand addExportCommand(CLI::App& kzr);
Subcommand addViewCommand(CLI::App& kzr);
Subcommand addHelpCommand(CLI::App& kzr);

}  // namespace kzr::cli
