// What kzr says for a usage error: one line, "kzr: ...", that names the word it did not know.
//
// The option parser reports the first rule a command line broke ("--output is required") and
// keeps the words it did not recognise aside; a typo is the likelier cause, so those words are
// named first, with the nearest subcommand or option registered on the app when one is close.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace kzr::cli {

// A usage error that a rule of kzr's own finds, said as it is after "kzr: ". Thrown while the
// command line is parsed, as the parser's own errors are, so that every usage error is said by
// usageMessage.
class UsageError : public CLI::ParseError {
 public:
  explicit UsageError(std::string sentence)
      : CLI::ParseError("UsageError", std::move(sentence),
                        static_cast<int>(CLI::ExitCodes::ValidationError)) {}
};

// For CLI::App::failure_message on kzr's top app: one line, whatever bytes the user's words
// hold (a line feed or an escape is shown as core::printable shows it).
std::string usageMessage(const CLI::App* kzr, const CLI::Error& error);
// Why `word` names no subcommand of kzr, with the nearest one when one is close, else the list:
// "'inf' is not a subcommand; did you mean 'info'?".
std::string notASubcommand(const CLI::App* kzr, const std::string& word);

}  // namespace kzr::cli
