// The environment a child is given: what the test names replaces what the test inherited, so
// that a program started for a virtual X server never reaches the user's own display.
#include "child_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> entriesNamed(const std::string& environment, const std::string& name) {
  std::vector<std::string> found;
  std::istringstream lines(environment);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, name.size() + 1, name + "=") == 0) found.push_back(line);
  }
  return found;
}

TEST(ChildEnvironment, NamedEntriesReplaceInheritedOnesOfTheSameNameOnly) {
  setenv("DISPLAY", ":user", 1);
  setenv("DISPLAY_KEPT", "inherited", 1);
  setenv("KZR_EMPTY", "", 1);
  harness::ChildOptions options;
  options.env = {"DISPLAY=:virtual", "KZR_EMPTY=given"};
  harness::ChildResult result = harness::runChild({"/usr/bin/env"}, options);
  unsetenv("DISPLAY");
  unsetenv("DISPLAY_KEPT");
  unsetenv("KZR_EMPTY");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(entriesNamed(result.out, "DISPLAY"), std::vector<std::string>{"DISPLAY=:virtual"});
  EXPECT_EQ(entriesNamed(result.out, "DISPLAY_KEPT"),
            std::vector<std::string>{"DISPLAY_KEPT=inherited"});
  EXPECT_EQ(entriesNamed(result.out, "KZR_EMPTY"), std::vector<std::string>{"KZR_EMPTY=given"});
}

}  // namespace
