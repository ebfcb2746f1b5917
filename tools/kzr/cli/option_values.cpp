/*
 * Builds CLI11 validators, in which an empty returned string takes the value and any other is the
 * complaint. Whole numbers are rewritten in place for CLI11 to convert, while seconds and names
 * are only tested and go on as typed. Both number validators name their range in every refusal.
 */
#include "cli/option_values.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kzr::cli {

namespace {

// The empty test is needed because find_first_not_of() gives npos for an empty string too, which
// would let a lone "+" through.
bool allDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string outOfRange(const std::string& text, const std::string& range) {
  return text + " is out of range: " + range;
}

}  // namespace

CLI::Validator wholeNumberIn(long low, long high) {
  std::string range = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  return CLI::Validator(
      [low, high, range](std::string& text) -> std::string {
        std::string digits = text.substr(text.rfind('+', 0) == 0 ? 1 : 0);
        if (!allDigits(digits)) return text + " is not " + range;
        // Stops one short of the end, so that "000" becomes "0" rather than nothing; "+0256"
        // becomes "256".
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
        // More digits than the highest has is past it, however many there are.
        if (digits.size() > std::to_string(high).size() || std::stol(digits) > high ||
            std::stol(digits) < low) {
          return outOfRange(text, range);
        }
        text = digits;
        return "";
      },
      "", "WHOLE NUMBER");
}

CLI::Validator positiveSeconds() {
  const std::string range = "seconds, more than 0 and at most " +
                            std::to_string(static_cast<long>(MOST_SECONDS)) + " (a day)";
  return CLI::Validator(
      [range](std::string& text) -> std::string {
        const char* start = text.c_str();
        char* end = nullptr;
        // strtod() sets errno on overflow or underflow but does not clear it on success, so an old
        // ERANGE would refuse a good value.
        errno = 0;
        double seconds = std::strtod(start, &end);
        // An empty text leaves end at start, and "5s" leaves it at the s. The letters keep out
        // nan, inf and hexadecimal, which strtod() reads; "1e3" still passes as 1000.
        bool number =
            end != start && *end == '\0' && text.find_first_of("nNiIxXpP") == std::string::npos;
        if (!number) return text + " is not a number of " + range;
        // A typed 0 must not pass, since runPasses() takes a maxSeconds of 0 as no bound.
        if (errno == ERANGE || !std::isfinite(seconds) || seconds <= 0 || seconds > MOST_SECONDS) {
          return outOfRange(text, range);
        }
        return "";
      },
      "", "SECONDS");
}

CLI::Validator someName() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return text.empty() ? "the name is empty; name a file, - for standard output, or a folder"
                            : "";
      },
      "", "NAME");
}

}  // namespace kzr::cli
