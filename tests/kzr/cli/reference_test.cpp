// kzr(1) held against the options as kzr defines them: each subcommand's SYNOPSIS line and the
// entries of its section name exactly the options of its definition, with their values' names,
// so that a changed option cannot leave the man page behind. (The completion asks kzr's own
// --help, which is made from the same definitions.)
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace {

std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::vector<std::string>& manPage() {
  static const std::vector<std::string> lines = linesOf(KZR_DOCS_DIR "/kzr.md");
  return lines;
}

// The options of a subcommand as its definition gives them, not its positionals nor --help:
// the entry "**-o**, **--output** *OUT*" and the synopsis's "**-o** *OUT*".
struct Defined {
  std::set<std::string> entries, synopsis;
};

Defined defined(const CLI::App& sub) {
  Defined options;
  for (const CLI::Option* option : sub.get_options()) {
    if (option->get_positional() || option == sub.get_help_ptr()) continue;
    std::vector<std::string> names;
    for (const std::string& name : option->get_snames()) names.push_back("**-" + name + "**");
    for (const std::string& name : option->get_lnames()) names.push_back("**--" + name + "**");
    std::string type = option->get_type_name();
    std::string value = type.empty() ? "" : " *" + type + "*";
    std::string entry;
    for (const std::string& name : names) entry += (entry.empty() ? "" : ", ") + name;
    options.entries.insert(entry + value);
    options.synopsis.insert(names.front() + value);
  }
  return options;
}

// The lines of the page's section "## kzr SUB ..." that begin an option's entry.
std::set<std::string> documentedEntries(const std::string& sub) {
  std::set<std::string> entries;
  bool inside = false;
  for (const std::string& line : manPage()) {
    if (line.rfind("#", 0) == 0)
      inside = line.rfind("## kzr " + sub + " ", 0) == 0 || line == "## kzr " + sub;
    if (inside && line.rfind("**-", 0) == 0) entries.insert(line);
  }
  return entries;
}

// The options on the SYNOPSIS line of "kzr SUB", which may go on over several lines.
std::set<std::string> synopsisOptions(const std::string& sub) {
  std::string text;
  bool inside = false;
  for (const std::string& line : manPage()) {
    if (line.rfind("**kzr " + sub + "**", 0) == 0) inside = true;
    if (inside && line.empty()) break;
    if (inside) text += line + " ";
  }
  std::set<std::string> options;
  std::regex option(R"(\*\*-[-a-z]*\*\*( \*[A-Z]+\*)?)");
  for (std::sregex_iterator at(text.begin(), text.end(), option), end; at != end; ++at) {
    options.insert(at->str());
  }
  return options;
}

TEST(KzrManPage, EachSubcommandsOptionsAreThoseItsDefinitionGives) {
  CLI::App kzr;
  std::vector<kzr::cli::Subcommand> commands = {
      kzr::cli::addInfoCommand(kzr),   kzr::cli::addCallsCommand(kzr),
      kzr::cli::addRenderCommand(kzr), kzr::cli::addExportCommand(kzr),
      kzr::cli::addPatchCommand(kzr),  kzr::cli::addViewCommand(kzr),
      kzr::cli::addHelpCommand(kzr)};
  ASSERT_FALSE(manPage().empty());
  for (const kzr::cli::Subcommand& command : commands) {
    const std::string sub = command.app->get_name();
    SCOPED_TRACE(sub);
    Defined options = defined(*command.app);
    EXPECT_EQ(documentedEntries(sub), options.entries);
    EXPECT_EQ(synopsisOptions(sub), options.synopsis);
  }
}

}  // namespace
