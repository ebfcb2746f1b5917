/*
 * Defines the shared options by binding each to a variable of the caller's. CLI11 keeps the
 * reference and fills it while parsing, so the variable must live until then. The validators run
 * during that parse and turn a bad value into a usage error. outputNameProblem() is the exception:
 * the caller runs it once it knows that there is one archive.
 */
#include "cli/options.h"

#include "cli/option_values.h"
#include "output/output_names.h"

namespace kzr::cli {

namespace {

// "a, b or c".
std::string listed(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The first item is tested before the last, so a single item gets no " or " in front.
    text += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
  }
  return text;
}

}  // namespace

CLI::Option* addArchives(CLI::App& app, std::vector<std::string>& paths) {
  return app.add_option("PATH", paths, "archives, as they would be typed at the prompt")
      ->required();
}

CLI::Option* addArchive(CLI::App& app, std::string& path, const std::string& name) {
  return app.add_option(name, path, "the archive, as it would be typed at the prompt")->required();
}

CLI::Option* addOutputName(CLI::App& app, std::string& output, const std::string& help) {
  return app.add_option("-o,--output", output, help)->type_name("OUT")->check(someName());
}

// `kinds` must not be empty, as its first entry is named in the help. For .png alone the help
// begins "OUT.png (- for a .png on standard output)".
CLI::Option* addOutput(CLI::App& app, std::string& output, const std::vector<OutputKind>& kinds) {
  std::vector<std::string> names;
  for (const OutputKind& kind : kinds) names.push_back("OUT" + kind.extension);
  return addOutputName(app, output,
                       listed(names) + " (- for a " + kinds.front().extension +
                           " on standard output), or the folder for several")
      ->required();
}

std::optional<std::string> outputNameProblem(const std::string& output,
                                             const std::vector<OutputKind>& kinds) {
  // Comes before the endings, since a name such as - has none to match.
  if (output::takesAnyName(output)) return std::nullopt;
  std::vector<std::string> endings;
  for (const OutputKind& kind : kinds) {
    if (output::endsInAnyCase(output, kind.extension)) return std::nullopt;
    // Used only if no kind matches: "x.glb" against .png alone gives "must end in .png: x.glb".
    endings.push_back(kind.extension + (kind.what.empty() ? "" : " (" + kind.what + ")"));
  }
  return "must end in " + listed(endings) + ": " + output;
}

void addPoolBounds(CLI::App& app, pool::Bounds& bounds, bool oneByDefault) {
  // Set before parsing, so that a -j on the command line still replaces it. Without `oneByDefault`
  // the caller's value stands.
  if (oneByDefault) bounds.jobs = 1;
  app.add_option("-j,--jobs", bounds.jobs,
                 std::string("archives at once, one process each (default: ") +
                     (oneByDefault ? "one" : "one per core") + ")")
      ->type_name("N")
      ->transform(wholeNumberIn(1, MOST_JOBS));
  // transform() above hands CLI11 the rewritten digits of -j; the seconds are only checked, and
  // CLI11 converts them as typed.
  addMaxSeconds(app, bounds.maxSeconds);
}

CLI::Option* addMaxSeconds(CLI::App& app, double& seconds) {
  return app
      .add_option("--max-seconds", seconds,
                  "the work on an archive not done within S seconds is stopped, and fails (at "
                  "most a day)")
      ->type_name("S")
      ->check(positiveSeconds());
}

CLI::Option* addJson(CLI::App& app, bool& json, const std::string& help) {
  return app.add_flag("--json", json, help);
}

}  // namespace kzr::cli
