/*
 * Tests the string path helpers and folder creation. Paths are split, compared and joined by
 * component, and create_dir_all failures come back as system text.
 */
#include "../../src/batch/paths.hpp"

#include <gtest/gtest.h>

#include "batch_fixtures.hpp"

using namespace quarvel_core;

TEST(Paths, ComponentsParentAndPrefix) {
  using V = std::vector<std::string_view>;
  // Repeated slashes and inner "." disappear, and a leading "/" or "." stays as its own component.
  // ".." is kept as text, not resolved against the file system.
  EXPECT_EQ(paths::components("/a//b/./c/"), (V{"/", "a", "b", "c"}));
  EXPECT_EQ(paths::components("./a/../b"), (V{".", "a", "..", "b"}));
  EXPECT_EQ(paths::components(""), V{});

  EXPECT_EQ(paths::parent("/a/b/x.jpg"), "/a/b");
  EXPECT_EQ(paths::parent("x.jpg"), "");
  EXPECT_EQ(paths::parent("/x.jpg"), "/");
  EXPECT_EQ(paths::parent("/"), std::nullopt);
  EXPECT_EQ(paths::parent(""), std::nullopt);

  // Prefixes compare by component, so "/a/b" is no prefix of "/a/bc" and an absolute prefix does
  // not match a relative path. The empty prefix matches "a/b".
  EXPECT_TRUE(paths::starts_with("/a/b/x", "/a/b"));
  EXPECT_TRUE(paths::starts_with("/a/b/x", "/a//b/"));
  EXPECT_FALSE(paths::starts_with("/a/bc/x", "/a/b"));
  EXPECT_FALSE(paths::starts_with("a/b", "/a"));
  EXPECT_TRUE(paths::starts_with("a/b", ""));
  EXPECT_EQ(paths::strip_prefix("/a/b/../c", "/a"), (V{"b", "..", "c"}));

  EXPECT_EQ(paths::join("/out", "x.png"), "/out/x.png");
  EXPECT_EQ(paths::join("/out/", "x.png"), "/out/x.png");
  EXPECT_EQ(paths::join("", "x.png"), "x.png");
}

TEST(Paths, FileStem) {
  EXPECT_EQ(paths::file_stem("/a/photo.jpg"), "photo");
  EXPECT_EQ(paths::file_stem("/a/archive.tar.gz"), "archive.tar");
  EXPECT_EQ(paths::file_stem("/a/.png"), ".png");
  EXPECT_EQ(paths::file_stem("/a/noext"), "noext");
  // Names with no stem to give, such as ".." or the root, yield nullopt. A leading dot alone does
  // not count as an extension.
  EXPECT_EQ(paths::file_stem("/a/.."), std::nullopt);
  EXPECT_EQ(paths::file_stem("/"), std::nullopt);
}

TEST(Paths, CreateDirAll) {
  batch_test::ScratchDir dir;
  EXPECT_TRUE(paths::create_dir_all(dir / "a/b/c"));
  EXPECT_TRUE(paths::is_dir(dir / "a/b/c"));
  EXPECT_TRUE(paths::create_dir_all(dir / "a/b/c"));  // existing folder: fine
  batch_test::write_file(dir / "file", "x");
  auto r = paths::create_dir_all(dir / "file");
  ASSERT_FALSE(r);
  // Failures read as the system message followed by the errno number in parentheses.
  EXPECT_EQ(r.error(), "File exists (os error 17)");
  auto under = paths::create_dir_all(dir / "file/sub");
  ASSERT_FALSE(under);
  EXPECT_EQ(under.error(), "Not a directory (os error 20)");
}
