// Replays, without libFuzzer, every input the fuzzer once failed on and the seed corpus, through
// the same entry function and checking GL layer the fuzzer uses. Under the asan preset this is
// the fuzzer's own check on those inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "display_pass_fuzz.h"
#include "hostile_archives.h"
#include "pass_checks.h"
#include "seed_archives.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void replay(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  // A failing input aborts the process: say which one it was first.
  std::fprintf(stderr, "replaying %s (%zu bytes)\n", name.c_str(), bytes.size());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

TEST(RegressionReplay, EveryKeptInputPassesTheChecks) {
  std::vector<fs::path> inputs;
  for (const fs::directory_entry& entry : fs::directory_iterator(KZR_REGRESSIONS)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty()) << "no inputs in " << KZR_REGRESSIONS;
  for (const fs::path& input : inputs) replay(input.filename().string(), readBytes(input));
}

TEST(RegressionReplay, EverySeedDrawsAndPassesTheChecks) {
  for (const seeds::Seed& seed : seeds::seedArchives()) {
    replay(seed.name, seed.bytes);
    EXPECT_GT(checking::lastPassStrips(), 0) << seed.name << " draws nothing: a weak seed";
  }
}

// The figures of docs/robustness.md are the writer's; the kept file must be what it writes.
TEST(RegressionReplay, TheSeekBackRewalkInputIsTheWritersArchive) {
  EXPECT_EQ(readBytes(fs::path(KZR_REGRESSIONS) / "seek-back-rewalk-4k.kzr"),
            kzrw::rewalkArchive(4096).bytes);
}

}  // namespace
