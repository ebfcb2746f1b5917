#include "cli/usage_message.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/diagnostics.h"

namespace kzr::cli {

namespace {

using Words = std::vector<std::string>;

// Edits from `a` to `b`, a swap of two neighbours counting as one: "--kyes" is one slip from
// "--keys", not two.
std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::string withoutDashes(const std::string& word) {
  return word.substr(std::min(word.find_first_not_of('-'), word.size()));
}

// The candidate the typed word most likely meant, or empty when none is close: a slip of at
// most two edits and of no more than half the word, or a name that the word begins.
std::string nearest(const std::string& typed, const Words& candidates) {
  const std::string word = withoutDashes(typed);
  std::string best;
  std::size_t bestDistance = 0;
  for (const std::string& candidate : candidates) {
    const std::string name = withoutDashes(candidate);
    std::size_t distance = editDistance(word, name);
    bool slip = distance <= 2 && 2 * distance <= word.size();
    bool begun = word.size() >= 2 && name.compare(0, word.size(), word) == 0;
    if ((slip || begun) && (best.empty() || distance < bestDistance)) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

std::string joined(const Words& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : ", ") + word;
  return out;
}

// kzr and the subcommands the command line entered, outermost first.
std::vector<const CLI::App*> enteredApps(const CLI::App* kzr) {
  std::vector<const CLI::App*> apps = {kzr};
  for (auto entered = kzr->get_subcommands(); !entered.empty();
       entered = entered.front()->get_subcommands()) {
    apps.push_back(entered.front());
  }
  return apps;
}

std::string commandName(const std::vector<const CLI::App*>& apps, std::size_t depth) {
  std::string name;
  for (std::size_t i = 0; i <= depth; ++i) name += (i == 0 ? "" : " ") + apps[i]->get_name();
  return name;
}

Words subcommandNames(const CLI::App* app) {
  Words names;
  for (const CLI::App* sub : app->get_subcommands(
           [](const CLI::App* s) { return !s->get_name().empty() && !s->get_disabled(); })) {
    names.push_back(sub->get_name());
  }
  return names;
}

Words optionNames(const CLI::App* app) {
  Words names;
  for (const CLI::Option* option : app->get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

std::string suggestion(const std::string& typed, const Words& candidates) {
  std::string near = nearest(typed, candidates);
  return near.empty() ? "" : "; did you mean '" + near + "'?";
}

// Whether the words `app` kept aside are those it hands on (kzr view's, for GLUT): it is a
// prefix command and every positional of its own was given before them.
bool handsOnWhatItKept(const CLI::App* app) {
  if (!app->get_prefix_command()) return false;
  const auto positionals =
      app->get_options([](const CLI::Option* o) { return o->get_positional(); });
  return std::all_of(positionals.begin(), positionals.end(),
                     [](const CLI::Option* o) { return o->count() > 0; });
}

// The first word the parse kept aside, explained; empty when it kept none.
std::string unknownWord(const std::vector<const CLI::App*>& apps) {
  for (std::size_t depth = 0; depth < apps.size(); ++depth) {
    const CLI::App* app = apps[depth];
    if (handsOnWhatItKept(app)) continue;
    const std::string command = commandName(apps, depth);
    const std::string help = "; see '" + command + " --help'";
    for (const std::string& word : app->remaining()) {
      if (word == "--") continue;
      if (word.size() > 1 && word[0] == '-') {
        std::string option = word.substr(0, word.find('='));
        std::string near = suggestion(option, optionNames(app));
        return "'" + option + "' is not an option of '" + command + "'" +
               (near.empty() ? help : near);
      }
      // kzr itself takes no argument: a word it kept is a subcommand it did not know.
      if (depth == 0) return notASubcommand(app, word);
      return "unexpected argument '" + word + "' for '" + command + "'" + help;
    }
  }
  return "";
}

// The parser's own sentence, as the rest of a line that starts "kzr: ".
std::string parserSentence(const std::vector<const CLI::App*>& apps, const CLI::Error& error) {
  std::string sentence = error.what();
  // "A subcommand is required" reads on after "kzr: " in lower case; "PATH is required" keeps it.
  std::string first = sentence.substr(0, sentence.find(' '));
  bool name = first.size() > 1 && std::none_of(first.begin(), first.end(), [](unsigned char c) {
                return std::islower(c) != 0;
              });
  if (!name && !sentence.empty()) {
    sentence[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(sentence[0])));
  }
  std::size_t depth = apps.size() - 1;
  std::string within = depth == 0 ? "" : apps[depth]->get_name() + ": ";
  return within + sentence + "; see '" + commandName(apps, depth) + " --help'";
}

}  // namespace

std::string notASubcommand(const CLI::App* kzr, const std::string& word) {
  Words names = subcommandNames(kzr);
  std::string near = suggestion(word, names);
  return "'" + word + "' is not a subcommand" +
         (near.empty() ? "; the subcommands are " + joined(names) : near);
}

std::string usageMessage(const CLI::App* kzr, const CLI::Error& error) {
  std::vector<const CLI::App*> apps = enteredApps(kzr);
  std::string unknown = unknownWord(apps);
  std::string sentence = unknown;
  if (sentence.empty()) {
    sentence = dynamic_cast<const UsageError*>(&error) != nullptr ? std::string(error.what())
                                                                  : parserSentence(apps, error);
  }
  return "kzr: " + core::printable(sentence) + "\n";
}

}  // namespace kzr::cli
