// The values kzr's options take, read as a user means them: whole numbers in decimal (CLI11
// alone reads 0256 as octal and 0x10 as hex), seconds as a finite number, each refused with
// the range it must be in; and names of outputs, which cannot be empty.
#pragma once

#include <CLI/CLI.hpp>

namespace kzr::cli {

// The most seconds --max-seconds takes: a day, far past any drawing, and well inside what the
// clock can add to now.
constexpr double MOST_SECONDS = 24 * 60 * 60;

// A whole number from `low` to `high`, in decimal, leading zeros and all; the option's text is
// rewritten as the plain number before CLI11 converts it. For Option::transform.
CLI::Validator wholeNumberIn(long low, long high);
// Seconds: a finite number greater than 0 and at most MOST_SECONDS. For Option::check.
CLI::Validator positiveSeconds();
// The most processes at once -j takes; the limit of open files may allow fewer, and then the
// rest wait their turn.
constexpr long MOST_JOBS = 4096;
// A name that is not empty, for -o. For Option::check.
CLI::Validator someName();

}  // namespace kzr::cli
