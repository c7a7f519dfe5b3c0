/*
 * Checks read_pipeline_file's size limit and its error texts: a file of exactly kPipelineFileLimit
 * bytes is read whole, one byte more or an endless device is refused, and missing paths,
 * directories and empty files each give their own result.
 */
#include "cli/pipeline_file.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace quarvel::cli {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "qv-pf-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs the writable buffer of t.
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(PipelineFile, SizeLimitAndErrors) {
  TempDir dir;
  // Spaces only, so the files' content plays no part.
  auto make = [&](const std::string& name, size_t size) {
    auto p = dir.path / name;
    std::ofstream(p, std::ios::binary) << std::string(size, ' ');
    return p.string();
  };
  auto at_limit = read_pipeline_file(make("exact.json", kPipelineFileLimit));
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->size(), kPipelineFileLimit);
  EXPECT_EQ(read_pipeline_file(make("over.json", kPipelineFileLimit + 1)).error(), "Pipeline file exceeds 1 MB");
  // An endless source is refused after the limit instead of filling memory.
  EXPECT_EQ(read_pipeline_file("/dev/zero").error(), "Pipeline file exceeds 1 MB");
  EXPECT_EQ(read_pipeline_file((dir.path / "missing.json").string()).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_pipeline_file(dir.path.string()).error(), "Is a directory (os error 21)");
  // An empty file is not an error; it reads as empty text.
  EXPECT_EQ(read_pipeline_file(make("empty.json", 0)).value(), "");
}

}  // namespace
}  // namespace quarvel::cli
