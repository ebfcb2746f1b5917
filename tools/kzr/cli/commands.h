// The subcommands of kzr. Each registers itself on the app and hands back what runs it.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

namespace kzr::cli {

struct Subcommand {
  CLI::App* app;
  std::function<int()> run;  // returns the exit status
  // Told the line of a usage error in this subcommand, once it is on stderr; may be empty.
  std::function<void(const std::string&)> usageRefused = nullptr;
};

Subcommand addInfoCommand(CLI::App& kzr);
Subcommand addCallsCommand(CLI::App& kzr);
Subcommand addRenderCommand(CLI::App& kzr);
Subcommand addExportCommand(CLI::App& kzr);
Subcommand addPatchCommand(CLI::App& kzr);
Subcommand addViewCommand(CLI::App& kzr);
Subcommand addHelpCommand(CLI::App& kzr);

}  // namespace kzr::cli
