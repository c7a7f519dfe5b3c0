/*
 * Tests single-input processing through process_with and process_formats_with, with FakeStages
 * supplying the pipeline, transform, lossless and publish stages so no real source is decoded.
 * Each test builds a Pipeline over a scratch output folder, runs one input, and checks the
 * returned path and size, the error text, and what the folder holds afterwards. The fake's
 * counters and its target map show how often the transform ran and which target size reached each
 * format's publish. From these the tests tell whether one image served several formats.
 */
#include "../../src/batch/process_internal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <map>
#include <mutex>

#include "batch_fixtures.hpp"
#include "fixtures.hpp"

using namespace quarvel_core;
using batch_test::ScratchDir;

namespace {

// Stages that make a width x height image (or fixed bytes) without reading the
// source, and record what reached them.
struct FakeStages {
  // These set the size of the gradient the transform returns, so {width}x{height} in names reads
  // 40x30 on the transform road.
  uint32_t width = 40, height = 30;
  std::string effective_format;  // when set, the effective pipeline's format
  std::string transform_error;
  std::string failing_format;  // publish_image fails for this one
  // Counts transform calls, which lets tests tell whether several formats shared one image.
  int transforms = 0;
  // Holds p.targetBytes as each format's publish saw it. A later call for the same format
  // overwrites its entry.
  std::map<std::string, uint64_t> target_by_format;

  // The lambdas capture this, so the FakeStages must outlive every call that uses the returned
  // stages.
  ProcessStages stages() {
    ProcessStages s;
    // Returns a copy of the pipeline and changes only its format when effective_format is set.
    // This is how tests hand the publisher a format it refuses.
    s.effective = [this](const std::string&, const Pipeline& p) -> Result<Pipeline> {
      Pipeline e = p;
      if (!effective_format.empty()) e.format = effective_format;
      return e;
    };
    s.transform = [this](const std::string&, const Pipeline&) -> Result<Image> {
      // The call is counted before any failure, so a failing transform still shows in transforms.
      ++transforms;
      if (!transform_error.empty()) return quarvel::fail(transform_error);
      return quarvel_test::gradient(width, height);
    };
    // Returns 123 bytes of value 7 whatever the input, so a lossless result reports a size of 123.
    s.lossless = [](const std::string&, const Pipeline&) -> Result<Bytes> { return Bytes(123, 7); };
    // Records the target first, then fails only for failing_format. Any other format goes to the
    // real publish_output, so files really land in the folder.
    s.publish_image = [this](int fd, const std::string& temp, const Image& image, const std::string& input,
                             const Pipeline& p, std::string_view format, const std::string& base) {
      target_by_format[std::string(format)] = p.targetBytes;
      if (format == failing_format) return Result<Published>(quarvel::fail("encoder broke"));
      return publish_output(fd, temp, image, input, p, format, base);
    };
    return s;
  }
};

Pipeline job(const std::string& out) { return batch_test::png_job(out, 1920, 1080); }

// A scratch output folder holding the source photo.jpg, fake stages and the job
// writing into that folder.
struct PhotoJob {
  // Members initialise in declaration order: out must come first, because input and p are built
  // from its path.
  ScratchDir out;
  std::string input = out / "photo.jpg";
  FakeStages fake;
  Pipeline p = job(out.path());
  // The source holds three bytes, not an image; no fake stage reads it.
  PhotoJob() { batch_test::write_file(input, "src"); }
};

time_t mtime_of(const std::string& path) {
  struct stat st;
  // Returns -1 when stat fails, so a missing file never matches an expected time.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

}  // namespace

// Each row calls output_base_name with 1600x1200. Placeholders expand, and text taken from the
// input name expands too, so a{width} gives a1600. Templates holding a slash, a backslash, a NUL
// or "..", a stem of ".", and an expansion to nothing all give the error text. A non-UTF-8 byte
// becomes U+FFFD.
TEST(Process, BaseNameTemplates) {
  struct Row {
    std::string input, filename;
    bool lossless;
    std::string expected;
  };
  const std::string bad = "Nieprawidłowy szablon nazwy pliku";
  for (const auto& r : std::vector<Row>{
           {"/in/photo.jpg", "{name}_{width}x{height}", false, "photo_1600x1200"},
           {"/in/photo.jpg", "{operation}-{name}", false, "processed-photo"},
           {"/in/photo.jpg", "{operation}-{name}", true, "optimized-photo"},
           {"/in/photo.jpg", "{name}.{format}", false, "photo.webp"},
           {"/in/photo.jpg", "", false, "photo"},
           {"/in/a{width}.png", "{name}", false, "a1600"},  // text brought in is substituted too
           {"/in/.hidden", "", false, ".hidden"},
           {"/in/photo.jpg", "{name}/x", false, bad},
           {"/in/photo.jpg", "a\\b", false, bad},
           {"/in/photo.jpg", std::string("a\0b", 3), false, bad},
           {"/in/..jpg", "", false, bad},  // stem "."
           {"/in/photo.jpg", "..", false, bad},
           {"/", "", false, bad},        // no file name, no template
           {"/", "{name}", false, bad},  // expands to nothing
           {"/in/\xff.jpg", "", false, "\xEF\xBF\xBD"},
       }) {
    Pipeline p = job("/out");
    p.format = "webp";
    p.filename = r.filename;
    p.losslessOptimize = r.lossless;
    auto b = output_base_name(r.input, p, 1600, 1200);
    EXPECT_EQ(b ? *b : b.error(), r.expected) << r.input << " " << r.filename;
  }
}

// Errors come in a fixed order: a transform error wins over a bad template, which wins over a
// refused format, where "jpg" is refused like "gif". Whatever the row, the folder still holds only
// the source.
TEST(Process, ErrorOrderAndNothingWritten) {
  ScratchDir out;
  std::string input = out / "in.png";
  batch_test::write_file(input, "src");
  struct Row {
    std::string transform_error, filename, effective_format, expected;
  };
  for (const auto& r : std::vector<Row>{
           {"decode broke", "a/b", "gif", "decode broke"},
           {"", "a/b", "gif", "Nieprawidłowy szablon nazwy pliku"},
           {"", "ok", "gif", "Nieobsługiwany format"},
           {"", "ok", "jpg", "Nieobsługiwany format"},
       }) {
    FakeStages fake;
    fake.transform_error = r.transform_error;
    fake.effective_format = r.effective_format;
    Pipeline p = job(out.path());
    p.filename = r.filename;
    auto res = process_with(input, p, fake.stages());
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error(), r.expected);
    EXPECT_EQ(batch_test::list_dir(out.path()), std::vector<std::string>{"in.png"});
  }
}

TEST(Process, WritesDecodableOutputAndLosslessBytes) {
  PhotoJob run;
  auto& [out, input, fake, p] = run;
  p.format = "jpeg";
  p.filename = "{name}_{width}x{height}";
  auto r = process_with(input, p, fake.stages());
  ASSERT_TRUE(r) << r.error();
  // The name takes the transformed 40x30 image's size, not anything read from the source.
  EXPECT_EQ(r->path, out / "photo_40x30.jpeg");
  auto bytes = quarvel_core::read_file(r->path);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(r->size, bytes->size());
  auto image = quarvel_test::decode_ok(*bytes);
  EXPECT_EQ(image.width(), 40u);

  // The lossless road skips the transform, so transforms stays 1, and writes the fake's 123 bytes.
  // Its name then reads 1920x1080 from the job instead of the gradient's size.
  p.losslessOptimize = true;
  r = process_with(input, p, fake.stages());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->path, out / "photo_1920x1080.jpeg");
  EXPECT_EQ(r->size, 123u);
  EXPECT_EQ(fake.transforms, 1);
}

// Lists must hold distinct lowercase names the publisher knows, so "PNG", "jpg", a repeat and gif
// are refused. More than one format needs convert. The lossless "PNG" row gets the conversion
// error, which shows that check runs before the name check.
TEST(Process, OutputFormatsRules) {
  struct Row {
    std::vector<std::string> formats;
    bool convert, lossless;
    std::string error;  // empty: success
    std::vector<std::string> names;
  };
  const std::string multi = "Multiple formats require conversion", invalid = "Invalid output formats";
  for (const auto& r : std::vector<Row>{
           {{"webp"}, true, false, "", {"photo-quarvel.webp"}},
           {{"jpeg", "png", "tiff", "webp"},
            true,
            false,
            "",
            {"photo-quarvel.jpeg", "photo-quarvel.png", "photo-quarvel.tiff", "photo-quarvel.webp"}},
           {{"png", "png"}, true, false, invalid, {}},
           {{"PNG"}, true, false, invalid, {}},
           {{"jpg"}, true, false, invalid, {}},
           {{"png", "jpeg", "webp", "tiff", "gif"}, true, false, invalid, {}},
           {{"png", "webp"}, false, false, multi, {}},
           {{"PNG"}, true, true, multi, {}},
       }) {
    PhotoJob run;
    auto& [out, input, fake, p] = run;
    p.outputFormats = r.formats;
    p.convert = r.convert;
    p.losslessOptimize = r.lossless;
    auto res = process_formats_with(input, p, fake.stages());
    // Any rejected list leaves the folder holding just the source.
    if (!r.error.empty()) {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error(), r.error);
      EXPECT_EQ(batch_test::list_dir(out.path()), std::vector<std::string>{"photo.jpg"});
      continue;
    }
    ASSERT_TRUE(res) << res.error();
    std::vector<std::string> expected_paths;
    // The result size is the sum of all written files, and output is the first entry of outputs.
    uint64_t total = 0;
    for (auto& n : r.names) {
      expected_paths.push_back(out / n);
      total += quarvel_core::read_file(out / n)->size();
    }
    EXPECT_EQ(res->outputs, expected_paths);
    EXPECT_EQ(res->output, expected_paths.front());
    EXPECT_EQ(res->size, total);
  }
}

// Only the jpeg publish sees targetBytes; png and webp receive 0.
TEST(Process, OutputFormatsTargetOnlyForJpegAndSharedImage) {
  PhotoJob run;
  auto& [out, input, fake, p] = run;
  p.outputFormats = {"jpeg", "png", "webp"};
  p.targetBytes = 50000;
  ASSERT_TRUE(process_formats_with(input, p, fake.stages()));
  EXPECT_EQ(fake.target_by_format, (std::map<std::string, uint64_t>{{"jpeg", 50000}, {"png", 0}, {"webp", 0}}));
  EXPECT_EQ(fake.transforms, 1);  // no convert step: one image serves every format

  // A convert step encodes in the output format, so each format transforms anew.
  FakeStages again;
  // With convert in the order each format transforms anew, giving 3 transforms for 3 formats.
  // overwrite is set because the first run's files are still in the folder.
  p.operationOrder = {"resize", "convert"};
  p.overwrite = true;
  ASSERT_TRUE(process_formats_with(input, p, again.stages()));
  EXPECT_EQ(again.transforms, 3);
}

// When a format fails, the outputs already written stay and are named in the error, and later
// formats are not written (no tiff). The source survives despite deleteOriginal.
TEST(Process, FailingFormatNamesCompletedOutputs) {
  PhotoJob run;
  auto& [out, input, fake, p] = run;
  fake.failing_format = "webp";
  p.outputFormats = {"png", "webp", "tiff"};
  p.deleteOriginal = true;
  auto r = process_formats_with(input, p, fake.stages());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "encoder broke; completed outputs: " + (out / "photo-quarvel.png"));
  EXPECT_EQ(batch_test::list_dir(out.path()), (std::vector<std::string>{"photo-quarvel.png", "photo.jpg"}));

  // When the first format fails, the list after the colon is empty.
  fake.failing_format = "png";
  r = process_formats_with(input, p, fake.stages());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "encoder broke; completed outputs: ");
}

// Rows combine collision policy, time copying, several formats and a missing source. Copied times
// put the source's modification time on every output. A missing source fails a single-format run
// with the plain system text, but a multi-format run adds the saved-outputs prefix.
TEST(Process, SourceRemovalAndFileTimes) {
  struct Row {
    std::string policy;
    bool copy_times, multi, source_exists;
    std::string error;
    bool source_left, times_copied;
  };
  const std::string gone = "No such file or directory (os error 2)";
  for (const auto& r : std::vector<Row>{
           {"suffix", true, false, true, "", false, true},
           {"suffix", false, false, true, "", false, false},
           {"skip", true, false, true, "", true, false},   // skip never touches the source
           {"suffix", true, true, true, "", false, true},  // every format's output carries the times
           {"suffix", false, false, false, gone, false, false},
           {"suffix", false, true, false, "Outputs saved, original retained: " + gone, false, false},
       }) {
    SCOPED_TRACE(r.policy + (r.multi ? " multi" : "") + (r.source_exists ? "" : " no source"));
    ScratchDir out, in;
    std::string input = in / "photo.jpg";
    if (r.source_exists) {
      batch_test::write_file(input, "src");
      // The second timeval is the modification time, the value later checked on the outputs.
      struct timeval tv[2] = {{1200000000, 0}, {1300000000, 0}};
      ::utimes(input.c_str(), tv);
    }
    FakeStages fake;
    Pipeline p = job(out.path());
    p.deleteOriginal = true;
    p.runtime = RuntimeOptions{};
    p.runtime->collision = r.policy;
    p.runtime->copyTimestamps = r.copy_times;
    if (r.multi) p.outputFormats = {"png", "webp"};
    auto res = process_formats_with(input, p, fake.stages());
    if (!r.error.empty()) {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error(), r.error);
      continue;
    }
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(batch_test::exists(input), r.source_left);
    for (auto& o : res->outputs) EXPECT_EQ(mtime_of(o) == 1300000000, r.times_copied) << o;
  }
}

TEST(Process, OverwriteNeverReplacesTheSourceThroughALink) {
  // The input reached through a symbolic link into the output folder: the
  // publisher resolves both to one file and leaves it.
  ScratchDir out, in;
  batch_test::write_file(out / "photo-quarvel.png", "src");
  std::string link = in / "photo.png";
  // Through the link, the input resolves to the very file that the default output name would
  // replace.
  ASSERT_EQ(::symlink((out / "photo-quarvel.png").c_str(), link.c_str()), 0);
  FakeStages fake;
  Pipeline p = job(out.path());
  p.deleteOriginal = true;
  p.runtime = RuntimeOptions{};
  p.runtime->collision = "overwrite";
  auto r = process_with(link, p, fake.stages());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Nie można nadpisać pliku źródłowego");
  EXPECT_EQ(batch_test::read_file(out / "photo-quarvel.png"), "src");
}
