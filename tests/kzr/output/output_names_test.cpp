/*
 * Checks the names outputs get from a list of archives, an output argument, an extension and a
 * noun for messages: the object is built from the whole list first, and nameFor() then gives or
 * refuses the name of one archive at a time.
 */
#include "output/output_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(OutputNames, OneArchiveGetsTheOutputItselfAndSeveralGetAFolder) {
  kzr::output::OutputNames one({"levels/a.kzr"}, "a.png", ".png", "picture");
  std::string name;
  ASSERT_TRUE(one.nameFor("levels/a.kzr", name).ok());
  EXPECT_EQ(name, "a.png");

  kzr::output::OutputNames many({"levels/a.kzr", "b.KZR", "c"}, "thumbs", ".png", "picture");
  // The archive's own folder and extension are dropped: b.KZR loses its upper-case one, and c has
  // none to lose.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"levels/a.kzr", "thumbs/a.png"}, {"b.KZR", "thumbs/b.png"}, {"c", "thumbs/c.png"}};
  for (const auto& [archive, output] : expected) {
    ASSERT_TRUE(many.nameFor(archive, name).ok()) << archive;
    EXPECT_EQ(name, output);
  }
}

TEST(OutputNames, TwoArchivesOfOneNameClashAndTheLaterIsRefused) {
  kzr::output::OutputNames names({"x/a.kzr", "y/a.kzr"}, "out", ".glb", "glTF file");
  std::string name;
  ASSERT_TRUE(names.nameFor("x/a.kzr", name).ok());
  kzr::core::Status clash = names.nameFor("y/a.kzr", name);
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.failure().path, "y/a.kzr");
  EXPECT_EQ(clash.reason(), "same glTF file name as x/a.kzr");
}

TEST(OutputNames, AFolderAsTheOutputOfOneArchiveIsAFolder) {
  std::string folder = ::testing::TempDir();
  kzr::output::OutputNames names({"levels/a.kzr"}, folder, ".png", "picture");
  std::string name;
  ASSERT_TRUE(names.nameFor("levels/a.kzr", name).ok());
  // TempDir() may or may not end in a slash, so one is expected only where it is missing.
  EXPECT_EQ(name, folder + (folder.back() == '/' ? "" : "/") + "a.png");
}

}  // namespace
