// The whole road through the real engine: run over generated files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "batch_fixtures.hpp"
#include "fixtures.hpp"
#include "tiff_fixtures.hpp"
#include "quarvel/core/engine.hpp"
#include "quarvel/core/process.hpp"

using namespace quarvel_core;

namespace {

Pipeline fit(const std::string& out, const std::string& format, uint32_t box) {
  Pipeline p;
  p.format = format;
  p.quality = 82;
  p.maxWidth = p.maxHeight = box;
  p.resize = true;
  p.output = out;
  p.workers = 2;
  return p;
}

std::map<std::string, ResultEntry> run_ok(const std::vector<std::string>& inputs, const Pipeline& p) {
  std::mutex m;
  std::map<std::string, ResultEntry> finals;
  size_t starts = 0;
  Control control;
  auto r = run(inputs, p, control, [&](ResultEntry e) {
    std::lock_guard lock(m);
    if (!e.output && !e.error)
      ++starts;
    else
      finals[e.path] = std::move(e);
  });
  EXPECT_TRUE(r) << r.error();
  EXPECT_EQ(starts, inputs.size());
  return finals;
}

}  // namespace

TEST(EngineRun, ImagesInOutputsOutAndBadInputReported) {
  quarvel_test::TempDir in, out;
  auto jpeg = in.write("a.jpg", quarvel_test::encode_bytes(quarvel_test::photo(400, 300), ImageFormat::Jpeg));
  auto png = in.write("b.png",
                      quarvel_test::encode_bytes(quarvel_test::photo(300, 400, PixelLayout::Rgba8), ImageFormat::Png));
  auto broken = in.write("c.png", quarvel_test::bytes_of("not a png at all"));
  Pipeline p = fit(out.path(), "webp", 100);
  p.filename = "{counter}-{name}-{width}x{height}";
  auto finals = run_ok({jpeg, png, broken}, p);
  ASSERT_EQ(finals.size(), 3u);
  EXPECT_EQ(finals[jpeg].output, out.file("1-a-100x75.webp"));
  EXPECT_EQ(finals[png].output, out.file("2-b-75x100.webp"));
  EXPECT_TRUE(finals[broken].error.has_value());
  for (auto* f : {&jpeg, &png}) {
    auto bytes = quarvel_core::read_file(*finals[*f].output);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(finals[*f].size, bytes->size());
    auto img = quarvel_test::decode_ok(*bytes);
    EXPECT_EQ(std::max(img.width(), img.height()), 100u);
  }
  EXPECT_EQ(batch_test::list_dir(out.path()).size(), 2u);  // no temporary file
}

TEST(EngineRun, SharedImageGivesTheSameFilesAsSeparateRuns) {
  quarvel_test::TempDir in, shared, separate;
  auto src = in.write("p.jpg", quarvel_test::encode_bytes(quarvel_test::photo(320, 240), ImageFormat::Jpeg));
  Pipeline p = fit(shared.path(), "png", 120);
  p.outputFormats = {"jpeg", "png", "webp", "tiff"};
  p.brightness = 5;
  p.sharpen = 1.0f;
  auto multi = process_formats(src, p);
  ASSERT_TRUE(multi) << multi.error();
  ASSERT_EQ(multi->outputs.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    Pipeline one = p;
    one.output = separate.path();
    one.format = p.outputFormats[i];
    one.outputFormats.clear();
    auto single = process(src, one);
    ASSERT_TRUE(single) << single.error();
    EXPECT_EQ(quarvel_core::read_file(single->path), quarvel_core::read_file(multi->outputs[i])) << one.format;
  }
}

TEST(EngineRun, DeleteOriginalWithTimesAndPreservedFolders) {
  quarvel_test::TempDir in, out;
  const Bytes jpeg = quarvel_test::encode_bytes(quarvel_test::photo(200, 100), ImageFormat::Jpeg);
  ASSERT_EQ(::mkdir(in.file("x").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(in.file("y").c_str(), 0777), 0);
  auto a = in.write("x/a.jpg", jpeg);
  auto b = in.write("y/b.jpg", jpeg);
  struct timeval tv[2] = {{1100000000, 0}, {1200000000, 0}};
  ::utimes(a.c_str(), tv);
  Pipeline p = fit(out.path(), "jpeg", 50);
  p.deleteOriginal = true;
  p.runtime = RuntimeOptions{};
  p.runtime->copyTimestamps = true;
  p.runtime->preserveFolders = true;
  auto finals = run_ok({a, b}, p);
  EXPECT_EQ(finals[a].output, out.file("x/a-quarvel.jpeg"));
  EXPECT_EQ(finals[b].output, out.file("y/b-quarvel.jpeg"));
  EXPECT_FALSE(batch_test::exists(a));
  EXPECT_FALSE(batch_test::exists(b));
  struct stat st;
  ASSERT_EQ(::stat(out.file("x/a-quarvel.jpeg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1200000000);
}

namespace {

// The final entry of each input of a run that must not fail as a whole.
std::map<std::string, ResultEntry> finals_of(const std::vector<std::string>& inputs, const Pipeline& p) {
  std::mutex m;
  std::map<std::string, ResultEntry> finals;
  Control control;
  auto r = run(inputs, p, control, [&](ResultEntry e) {
    std::lock_guard lock(m);
    if (e.output || e.error) finals[e.path] = std::move(e);
  });
  EXPECT_TRUE(r) << r.error();
  return finals;
}

}  // namespace

// A JPEG that libjpeg decodes in part from data it did not read or out of step
// (cut short, an interval out of step, a restart marker lost, a bad code, a
// refinement scan without its earlier one, stray bytes past the first scan)
// fails the input on every road with libjpeg's text, and nothing is published.
TEST(EngineRun, DamagedJpegFailsOnEveryRoad) {
  quarvel_test::TempDir in, out;
  Pipeline full = fit(out.path(), "png", 1000);
  full.resize = false;
  Pipeline scaled = fit(out.path(), "webp", 20);  // decoded at 1/2 in the DCT domain
  Pipeline formats = fit(out.path(), "png", 20);
  formats.convert = true;
  formats.outputFormats = {"png", "jpeg"};
  Pipeline lossless = fit(out.path(), "jpeg", 1000);
  lossless.resize = false;
  lossless.losslessOptimize = true;
  struct Road {
    const char* name;
    Pipeline pipeline;
    std::string prefix, suffix;
  };
  const Road roads[] = {
      {"full decode", full, "", ""},
      {"scaled decode", scaled, "", ""},
      {"several formats", formats, "", "; completed outputs: "},
      {"lossless", lossless, "TurboJPEG error: ", ""},
  };
  for (const quarvel_test::DamagedJpeg& d : quarvel_test::damaged_jpegs()) {
    const auto path = in.write("damaged.jpg", d.file);
    for (const Road& road : roads) {
      SCOPED_TRACE(d.name + " on the " + road.name + " road");
      Pipeline p = road.pipeline;
      p.deleteOriginal = true;
      auto finals = finals_of({path}, p);
      ASSERT_EQ(finals.size(), 1u);
      EXPECT_EQ(finals[path].error.value_or("(none)"), road.prefix + d.error + road.suffix);
      EXPECT_FALSE(finals[path].output);
      EXPECT_TRUE(batch_test::list_dir(out.path()).empty());
      EXPECT_TRUE(batch_test::exists(path));
    }
  }
}

// Damaged PNG data fails the input, whole or streamed row by row into the
// resize, and nothing is published: no output, no temporary left behind.
TEST(EngineRun, DamagedPngFailsOnEveryRoad) {
  quarvel_test::TempDir in, out;
  const Bytes good = quarvel_test::encode_bytes(quarvel_test::photo(600, 400), ImageFormat::Png);
  Pipeline whole = fit(out.path(), "png", 1000);
  whole.resize = false;
  const Pipeline streamed = fit(out.path(), "jpeg", 200);
  for (const auto& d : quarvel_test::damaged_pngs(good))
    for (const Pipeline& p : {whole, streamed}) {
      SCOPED_TRACE(d.name + (p.resize ? " streamed" : " whole"));
      const auto path = in.write("damaged.png", d.file);
      auto finals = finals_of({path}, p);
      ASSERT_EQ(finals.size(), 1u);
      EXPECT_EQ(finals[path].error.value_or("(none)"), d.error);
      EXPECT_FALSE(finals[path].output);
      EXPECT_TRUE(batch_test::list_dir(out.path()).empty());
    }
}

// A valid PNG with more small text chunks than libspng counts converts on every
// road: decoded whole, streamed into the resize, and lossless, with its pixels.
TEST(EngineRun, PngWithManyTextChunksConvertsOnEveryRoad) {
  quarvel_test::TempDir in, whole_out, streamed_out, lossless_out;
  const Bytes plain = quarvel_test::encode_bytes(quarvel_test::photo(600, 400), ImageFormat::Png);
  const Bytes note = quarvel_test::png_chunk("tEXt", quarvel_test::bytes_of(std::string_view("Comment\0a note", 14)));
  Bytes notes;
  for (int i = 0; i < 10000; ++i) notes.insert(notes.end(), note.begin(), note.end());
  const auto path = in.write("notes.png", quarvel_test::png_with_chunks(plain, notes));
  Pipeline whole = fit(whole_out.path(), "png", 1000);
  whole.resize = false;
  Pipeline lossless = fit(lossless_out.path(), "png", 1000);
  lossless.resize = false;
  lossless.losslessOptimize = true;
  Pipeline streamed = fit(streamed_out.path(), "jpeg", 200);
  for (const Pipeline* p : {&whole, &streamed, &lossless}) {
    SCOPED_TRACE(p == &whole ? "whole" : p == &streamed ? "streamed" : "lossless");
    auto finals = finals_of({path}, *p);
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[path].error.value_or("(none)"), "(none)");
    ASSERT_TRUE(finals[path].output);
    const std::string written = batch_test::read_file(*finals[path].output);
    const Image decoded = quarvel_test::decode_ok(Bytes(written.begin(), written.end()));
    if (p == &streamed)
      EXPECT_EQ(decoded.width(), 200u);
    else
      EXPECT_EQ(decoded, quarvel_test::decode_ok(plain));
  }
}

// TIFF data that libtiff reports damaged fails the input, decoded whole or on
// the way into the resize, and nothing is published.
TEST(EngineRun, DamagedTiffFailsOnEveryRoad) {
  quarvel_test::TempDir in, out;
  Pipeline whole = fit(out.path(), "png", 1000);
  whole.resize = false;
  const Pipeline resized = fit(out.path(), "jpeg", 24);
  for (const auto& d : quarvel_test::damaged_tiffs())
    for (const Pipeline& p : {whole, resized}) {
      SCOPED_TRACE(d.name + (p.resize ? ", resized" : ", whole"));
      const auto path = in.write("damaged.tif", d.file);
      auto finals = finals_of({path}, p);
      ASSERT_EQ(finals.size(), 1u);
      EXPECT_EQ(finals[path].error.value_or("(none)"), d.error);
      EXPECT_FALSE(finals[path].output);
      EXPECT_TRUE(batch_test::list_dir(out.path()).empty());
    }
}

// A TIFF whose directory read drops a tag that changes nothing converts on
// every road, whole and resized, with the pixels as stored.
TEST(EngineRun, TiffDroppingATagThatChangesNothingConvertsOnEveryRoad) {
  quarvel_test::TempDir in, out;
  Pipeline whole = fit(out.path(), "png", 1000);
  whole.resize = false;
  const Pipeline resized = fit(out.path(), "png", 4);
  for (const auto& d : quarvel_test::harmless_drops())
    for (const Pipeline& p : {whole, resized}) {
      SCOPED_TRACE(d.name + (p.resize ? ", resized" : ", whole"));
      const auto path = in.write("dropped.tif", d.file);
      auto finals = finals_of({path}, p);
      ASSERT_EQ(finals.size(), 1u);
      ASSERT_FALSE(finals[path].error) << *finals[path].error;
      ASSERT_TRUE(finals[path].output);
      const std::string png = batch_test::read_file(*finals[path].output);
      const Image decoded = quarvel_test::decode_ok(Bytes(png.begin(), png.end()));
      EXPECT_EQ(decoded.width(), p.resize ? 4u : quarvel_test::kTagDropWidth);
      EXPECT_EQ(decoded.row(0)[0], quarvel_test::kTagDropGrey);
      std::filesystem::remove(*finals[path].output);
    }
}

// A lossless WebP shorter than other WebP headers converts like any other.
TEST(EngineRun, SmallLosslessWebpConverts) {
  quarvel_test::TempDir in, out;
  const auto path = in.write("tiny.webp", quarvel_test::tiny_lossless_webp(100, 100));
  Pipeline p = fit(out.path(), "png", 1000);
  p.resize = false;
  auto finals = run_ok({path}, p);
  ASSERT_TRUE(finals[path].output);
  const std::string png = batch_test::read_file(*finals[path].output);
  const Image decoded = quarvel_test::decode_ok(Bytes(png.begin(), png.end()));
  EXPECT_EQ(decoded.width(), 100u);
  EXPECT_EQ(decoded.row(99)[3 * 99 + 1], 0);
}

// An input whose road cannot fit in its thread's share of the memory budget is
// refused before anything is decoded; the same file fits on a lighter road, and
// two inputs that each fit the whole budget run one after the other.
TEST(EngineRun, InputsThatCannotFitTheMemoryBudgetAreRefused) {
  quarvel_test::TempDir in, out;
  // 40,000 pixels: libwebp's lossless encoder alone holds over a megabyte.
  const auto jpeg = in.write("a.jpg", quarvel_test::encode_bytes(quarvel_test::photo(200, 200), ImageFormat::Jpeg));
  const auto jpeg2 = in.write(
      "b.jpg", quarvel_test::encode_bytes(quarvel_test::photo(200, 200, PixelLayout::Rgb8, 2), ImageFormat::Jpeg));
  const auto png = in.write("c.png", quarvel_test::encode_bytes(quarvel_test::photo(200, 200), ImageFormat::Png));
  struct Row {
    const char* road;
    std::vector<std::string> inputs;
    std::string format;
    bool lossless;
    uint64_t memory_mb;
    bool refused;
  };
  const std::vector<Row> rows = {
      {"to WebP", {jpeg}, "webp", false, 1, true},
      {"to WebP without a budget", {jpeg}, "webp", false, 0, false},
      {"to JPEG", {jpeg}, "jpeg", false, 1, false},
      {"to PNG", {jpeg}, "png", false, 1, false},
      {"two to WebP on two workers", {jpeg, jpeg2}, "webp", false, 2, false},
      {"lossless PNG, its compressor's tables", {png}, "png", true, 1, true},
      {"lossless PNG", {png}, "png", true, 16, false},
      {"lossless JPEG", {jpeg}, "jpeg", true, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.road);
    const std::string folder = out.path() + "/" + std::to_string(&row - rows.data());
    Pipeline p = fit(folder, row.format, 1000);
    p.resize = false;
    p.losslessOptimize = row.lossless;
    p.runtime = RuntimeOptions{};
    p.runtime->cpuThreads = 2;
    p.runtime->memoryMb = row.memory_mb;
    auto finals = run_ok(row.inputs, p);
    for (const auto& input : row.inputs) {
      if (row.refused) {
        EXPECT_EQ(finals[input].error, std::optional<std::string>("Memory limit exceeded"));
      } else {
        EXPECT_FALSE(finals[input].error) << *finals[input].error;
        EXPECT_TRUE(finals[input].output);
      }
    }
    EXPECT_EQ(batch_test::list_dir(folder).size(), row.refused ? 0u : row.inputs.size());
  }
}

// The scan never lists links or FIFOs, but the run opens its inputs by name
// later: whatever is found under the name then fails that input alone.
TEST(EngineRun, InputsSwappedAfterTheScanFailAlone) {
  quarvel_test::TempDir in, out;
  const Bytes png = quarvel_test::encode_bytes(quarvel_test::photo(40, 30), ImageFormat::Png);
  const auto target = in.write("target.png", png);
  const std::string fifo = in.file("fifo.png"), link = in.file("link.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  for (bool lossless : {false, true}) {
    SCOPED_TRACE(lossless ? "lossless" : "chain");
    Pipeline p = fit(out.path(), "png", 1000);
    p.resize = false;
    p.losslessOptimize = lossless;
    p.deleteOriginal = true;
    p.runtime = RuntimeOptions{};
    p.runtime->collision = "overwrite";
    const std::string copy = in.write(lossless ? "good2.png" : "good1.png", png);
    auto finals = finals_of({fifo, link, copy}, p);
    ASSERT_EQ(finals.size(), 3u);
    EXPECT_EQ(finals[fifo].error.value_or("(none)"), "Input is not a regular file");
    EXPECT_EQ(finals[link].error.value_or("(none)"), "Input is a symbolic link");
    EXPECT_FALSE(finals[copy].error) << *finals[copy].error;
    // Neither the link nor what it points at is deleted; the plain input is.
    EXPECT_TRUE(batch_test::exists(link));
    EXPECT_EQ(batch_test::read_file(target), std::string(png.begin(), png.end()));
    EXPECT_FALSE(batch_test::exists(copy));
  }
  EXPECT_EQ(batch_test::list_dir(out.path()), (std::vector<std::string>{"good1-quarvel.png", "good2-quarvel.png"}));
}

// A file name that is not valid UTF-8 reaches the run as text with U+FFFD in
// its place; the run must neither process nor delete the file that text names
// unless the text is that file's own name. The scan lists a folder holding both
// under one text twice: one of them is the valid name's file, one is refused.
TEST(EngineRun, NamesThatAreNotUtf8NeverTakeAnotherFile) {
  const Bytes raw_bytes =
      quarvel_test::encode_bytes(quarvel_test::photo(40, 30, PixelLayout::Rgb8, 1), ImageFormat::Png);
  const Bytes own_bytes =
      quarvel_test::encode_bytes(quarvel_test::photo(24, 12, PixelLayout::Rgb8, 2), ImageFormat::Png);
  const std::string shown = "photo\xef\xbf\xbd.png";  // the text the listing shows for the raw name
  const std::string refused = "File name is not valid UTF-8";
  struct Case {
    const char* name;
    bool own_file;                    // a file whose valid name is the shown text
    size_t times;                     // how often the run gets the text
    std::vector<std::string> finals;  // sorted
    std::vector<std::string> outputs;
  } cases[] = {
      {"a text that only stands in", false, 1, {refused}, {}},
      {"a valid name beside a stand-in", true, 1, {"ok"}, {"photo\xef\xbf\xbd-24x12.png"}},
      {"both, as the scan lists them", true, 2, {refused, "ok"}, {"photo\xef\xbf\xbd-24x12.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quarvel_test::TempDir in, out;
    const auto raw = in.write("photo\xff.png", raw_bytes);
    if (c.own_file) in.write(shown, own_bytes);
    Pipeline p = fit(out.path(), "png", 1000);
    p.filename = "{name}-{width}x{height}";
    p.deleteOriginal = true;
    std::mutex m;
    std::vector<std::string> finals;
    Control control;
    auto r = run(std::vector<std::string>(c.times, in.file(shown)), p, control, [&](ResultEntry e) {
      std::lock_guard lock(m);
      if (e.output || e.error) finals.push_back(e.error.value_or("ok"));
    });
    ASSERT_TRUE(r) << r.error();
    std::sort(finals.begin(), finals.end());
    EXPECT_EQ(finals, c.finals);
    EXPECT_EQ(batch_test::list_dir(out.path()), c.outputs);
    EXPECT_EQ(batch_test::read_file(raw), std::string(raw_bytes.begin(), raw_bytes.end()));
    // The valid name's file went its normal way, deleted after its output was made.
    EXPECT_FALSE(batch_test::exists(in.file(shown)));
  }
}

// A lossless run's thread keeps its large buffers for its next input, holding
// whatever that input left in them: each file, after inputs larger and smaller
// than itself and of other encodings, still gets the bytes it gets alone.
TEST(EngineRun, LosslessFilesAfterOthersGetTheirOwnBytes) {
  using quarvel_test::RawPng;
  quarvel_test::TempDir in, together, alone;
  // Samples of a few values as stored: 16 colours, 16 greys.
  auto few = [](uint32_t w, uint32_t h, unsigned channels, unsigned values) {
    Bytes s(size_t(w) * h * channels);
    for (size_t i = 0; i < s.size(); ++i) {
      const size_t px = i / channels, x = px % w, y = px / w;
      s[i] = uint8_t(((x / 24 + y / 16 + (i % channels) * 3) % values) * (255 / (values - 1)));
    }
    return s;
  };
  auto samples = [](const Image& img) { return Bytes(img.data(), img.data() + img.size_bytes()); };
  auto raw = [](uint32_t w, uint32_t h, uint8_t colour, Bytes samples, bool interlaced) {
    RawPng r;
    r.width = w;
    r.height = h;
    r.color_type = colour;
    r.samples = std::move(samples);
    r.interlaced = interlaced;
    return quarvel_test::raw_png(r);
  };
  Bytes opaque = few(2400, 1800, 4, 16);
  for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  const std::vector<std::pair<const char*, Bytes>> files = {
      {"a-photo.png", quarvel_test::encode_bytes(quarvel_test::photo(1000, 800), ImageFormat::Png)},
      // Rows packed into buffers the optimiser clears first (4-bit palette and
      // grey, over 2 MiB), passes spread into cleared rows.
      {"b-palette.png", raw(2400, 1800, 6, opaque, false)},
      {"c-grey.png", raw(2400, 1800, 0, few(2400, 1800, 1, 16), false)},
      {"d-interlaced.png", raw(1000, 800, 2, samples(quarvel_test::photo(1000, 800, PixelLayout::Rgb8, 5)), true)},
      {"e-small.png",
       quarvel_test::encode_bytes(quarvel_test::photo(600, 400, PixelLayout::Rgba8, 3), ImageFormat::Png)},
  };
  std::vector<std::string> inputs;
  for (const auto& [name, bytes] : files) inputs.push_back(in.write(name, bytes));
  auto pipeline = [](const std::string& out) {
    Pipeline p = fit(out, "png", 2000);
    p.resize = false;
    p.losslessOptimize = true;
    p.workers = 1;
    return p;
  };
  auto batch = run_ok(inputs, pipeline(together.path()));
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    auto single = run_ok({input}, pipeline(alone.path()));
    ASSERT_TRUE(batch[input].output && single[input].output);
    EXPECT_EQ(quarvel_core::read_file(*batch[input].output), quarvel_core::read_file(*single[input].output));
  }
}
