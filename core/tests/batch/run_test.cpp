/*
 * Exercises the batch runner through run_with_step, which takes the inputs, a Pipeline, a Control
 * and a result callback, plus an InputStep that replaces real processing so each test can count
 * calls, sleep, fail or record the per-input Pipeline copy it is given. Recorder gathers every
 * ResultEntry together with the thread that delivered it, and the tests read that log to check
 * that each input yields a start entry and then a final entry. The RunFormulas tests call the
 * thread, memory, date and common-parent helpers directly with worked numbers. The Run tests go
 * end to end through start checks, pooling, memory caps, pause and cancel, retries, preserved
 * folders, CPU idling and raster reuse.
 */
#include "../../src/batch/run_internal.hpp"
#include "../../src/batch/paths.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "batch_fixtures.hpp"
#include "tiff_fixtures.hpp"
#include "quarvel/core/image.hpp"

using namespace quarvel_core;
using batch_test::ScratchDir;
using namespace std::chrono_literals;

namespace {

// One callback as seen by the test: the entry, plus the id of the thread that delivered it, so a
// start entry and its final entry can be matched by thread.
struct Recorded {
  ResultEntry entry;
  std::thread::id thread;
};

// Collects every callback with the calling thread.
class Recorder {
 public:
  // Callbacks arrive from pool threads at the same time, so each append takes the mutex. The
  // lambda captures this, so the Recorder must outlive every run it is handed to.
  ResultCallback callback() {
    return [this](ResultEntry e) {
      std::lock_guard lock(m_);
      log_.push_back({std::move(e), std::this_thread::get_id()});
    };
  }
  // Returns a copy taken under the lock, so a caller can iterate over it while a run is still
  // reporting.
  std::vector<Recorded> log() {
    std::lock_guard lock(m_);
    return log_;
  }
  size_t size() {
    std::lock_guard lock(m_);
    return log_.size();
  }

 private:
  std::mutex m_;
  std::vector<Recorded> log_;
};

// Every Run test starts from a PNG job with a 100 by 100 box that writes into the given output
// folder.
Pipeline job(const std::string& out) { return batch_test::png_job(out, 100, 100); }

// A step that succeeds without touching the disk. It names its output after the input, under the
// job's output folder, and carries 7 as the number in the result.
InputStep succeed() {
  return [](const std::string& in, const Pipeline& p) -> Result<ProcessResult> {
    std::string out = p.output + "/" + in + ".png";
    return ProcessResult{out, 7, {out}};
  };
}

// Inputs in0 to in(n-1). Several steps parse the digits after "in" back into the index; for
// example, std::stoi of the tail of in12 gives 12.
std::vector<std::string> numbered(int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back("in" + std::to_string(i));
  return v;
}

// A PNG holding only its signature and header: enough for a header reader.
std::string png_header_only(uint32_t w, uint32_t h, uint8_t depth = 8) {
  // The IHDR chunk is 4 type bytes followed by 13 data bytes, with width and height written
  // big-endian. For example, w = 1000 fills bytes 4 to 7 with 00 00 03 E8. The bytes that are
  // never set stay zero.
  unsigned char ihdr[17] = {'I', 'H', 'D', 'R'};
  for (int i = 0; i < 4; ++i) {
    ihdr[4 + i] = uint8_t(w >> (24 - 8 * i));
    ihdr[8 + i] = uint8_t(h >> (24 - 8 * i));
  }
  ihdr[12] = depth;
  ihdr[13] = 2;  // RGB
  // The chunk CRC covers the type and the data but not the length, so it runs over all 17 bytes of
  // ihdr.
  uint32_t crc = libdeflate_crc32(0, ihdr, sizeof ihdr);
  std::string s = "\x89PNG\r\n\x1a\n";
  // This is the chunk length 13, written big-endian. The explicit count of 4 keeps the leading NUL
  // bytes, which a plain C string would cut off.
  s += std::string("\0\0\0\x0d", 4);
  s.append(reinterpret_cast<char*>(ihdr), sizeof ihdr);
  for (int i = 0; i < 4; ++i) s += char(crc >> (24 - 8 * i));
  return s;
}

}  // namespace

// Each row traces base_thread_count. With no workers the count is at most 4 and never above
// available, and zero available still gives 1. Workers above 16 are cut to 16 and then to
// available. A set cpu_threads bounds the count, as in {8, 2, 8, 2}. The last row shows that an
// explicit cpu_threads can go past available: 20 workers are cut to 16 and then to 12, with only 8
// available.
TEST(RunFormulas, ThreadCount) {
  struct Row {
    uint64_t available, cpu_threads, workers, expected;
  };
  for (const Row& r : std::vector<Row>{
           {8, 0, 0, 4},  // no explicit workers: at most 4
           {2, 0, 0, 2},
           {0, 0, 0, 1},   // never below one
           {8, 0, 32, 8},  // workers capped at 16, base at available
           {32, 0, 32, 16},
           {8, 2, 8, 2},
           {2, 0, 8, 2},
           {8, 12, 0, 4},
           {8, 12, 20, 12},
       }) {
    EXPECT_EQ(base_thread_count(r.available, r.cpu_threads, r.workers), r.expected)
        << r.available << " " << r.cpu_threads << " " << r.workers;
  }
  // memory_estimate charges 16 bytes a pixel: 6000 x 4000 = 24,000,000 pixels, and times 16 that
  // is 384,000,000 bytes.
  EXPECT_EQ(memory_estimate(6000, 4000), 384000000u);
  EXPECT_EQ(memory_estimate(1u << 30, 1u << 30), UINT64_MAX);  // 2^60 pixels saturate
  // Even the largest 32-bit sides saturate instead of wrapping around.
  EXPECT_EQ(memory_estimate(0xFFFFFFFF, 0xFFFFFFFF), UINT64_MAX);
  // The arguments are the base count, the budget in MB and the need in bytes. 1024 MB over
  // 384,000,000 bytes allows 2 of the 4 threads. A 1 MB budget cannot hold 16,000,000 bytes, yet
  // the result is still 1.
  EXPECT_EQ(memory_capped_threads(4, 1024, 384000000), 2u);
  EXPECT_EQ(memory_capped_threads(4, 1, 16000000), 1u);
  // A budget of 0 means no cap, and a need of 1 byte leaves the base count of 4. A budget and need
  // that both overflow still yield one thread.
  EXPECT_EQ(memory_capped_threads(4, 0, 16000000), 4u);
  EXPECT_EQ(memory_capped_threads(4, 1024, 1), 4u);
  EXPECT_EQ(memory_capped_threads(4, UINT64_MAX, UINT64_MAX), 1u);
  // Freed rasters kept for reuse: 256 MiB, or a quarter of a smaller budget.
  EXPECT_EQ(reuse_bytes(0), size_t(256) << 20);
  // A 100 MB budget keeps a quarter of it, 25 MiB. A budget of 0 counts as no budget and keeps the
  // full 256 MiB, as does UINT64_MAX.
  EXPECT_EQ(reuse_bytes(100), size_t(25) << 20);
  EXPECT_EQ(reuse_bytes(UINT64_MAX), size_t(256) << 20);
  EXPECT_GE(available_cpus(), 1u);
}

// civil_date takes days since 1970-01-01. 19782 lands on the 2024 leap day and 19783 on the day
// after. 11016 checks 2000-02-29, a century year that is still a leap year.
TEST(RunFormulas, DatesAndCommonParent) {
  EXPECT_EQ(civil_date(0), "1970-01-01");
  EXPECT_EQ(civil_date(19782), "2024-02-29");
  EXPECT_EQ(civil_date(19783), "2024-03-01");
  EXPECT_EQ(civil_date(11016), "2000-02-29");
  EXPECT_EQ(civil_date(10957), "2000-01-01");
  // A time three days before the epoch gives 1970-01-01, not a 1969 date. 1709251199 seconds is
  // 19782 days plus 86399 seconds, the last second of 2024-02-29.
  EXPECT_EQ(utc_date_at(std::chrono::system_clock::time_point(-86400s * 3)), "1970-01-01");
  EXPECT_EQ(utc_date_at(std::chrono::system_clock::time_point(1709251199s)), "2024-02-29");
  // The current date is always written as YYYY-MM-DD, which is ten characters.
  EXPECT_EQ(utc_date().size(), 10u);

  using V = std::vector<std::string>;
  // common_parent compares whole path components: /a/b and /a/bc share only /a. When one input's
  // folder lies inside another's, the outer folder wins, as /a/b does over /a/b/c.
  EXPECT_EQ(common_parent(V{"/a/b/x.jpg", "/a/bc/y.jpg"}), "/a");
  EXPECT_EQ(common_parent(V{"/a/b/x.jpg", "/a/b/c/y.jpg"}), "/a/b");
  EXPECT_EQ(common_parent(V{"/a/x.jpg", "/b/y.jpg"}), "/");
  // Mixing an absolute and a relative path gives no common parent. So do an empty list and the
  // bare root. Relative paths that share nothing, or a single bare file name, give the empty
  // string.
  EXPECT_EQ(common_parent(V{"/x.jpg", "y.jpg"}), std::nullopt);
  EXPECT_EQ(common_parent(V{"a/x.jpg", "b/y.jpg"}), "");
  EXPECT_EQ(common_parent(V{"x.jpg"}), "");
  EXPECT_EQ(common_parent(V{}), std::nullopt);
  EXPECT_EQ(common_parent(V{"/"}), std::nullopt);
}

// The checks before any input runs go in a fixed order. The export parameters come first, and no
// folder is made when they fail. Next comes the output folder, which is created unless
// createDirectories is false. Then come the runtime options. An output path that is a file fails
// with the system's EEXIST text.
TEST(Run, StartChecksInOrder) {
  ScratchDir dir;
  Control control;
  Recorder rec;
  int calls = 0;
  InputStep counting = [&](const std::string&, const Pipeline&) -> Result<ProcessResult> {
    ++calls;
    return ProcessResult{};
  };
  // Builds a job from the base with one change applied, aimed at a folder that must never appear.
  auto bad = [&](auto change) {
    Pipeline p = job(dir / "never");
    change(p);
    return p;
  };
  // Quality 0 and 101, a zero box side and an empty output all give the same error, and none of
  // them creates the folder.
  for (auto& p : {bad([](Pipeline& p) { p.quality = 0; }), bad([](Pipeline& p) { p.quality = 101; }),
                  bad([](Pipeline& p) { p.maxWidth = 0; }), bad([](Pipeline& p) { p.maxHeight = 0; }),
                  bad([](Pipeline& p) { p.output.clear(); })}) {
    auto r = run_with_step({"a"}, p, control, rec.callback(), counting);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Nieprawidłowe parametry eksportu");
  }
  EXPECT_FALSE(batch_test::exists(dir / "never"));

  // With createDirectories off, a missing output folder is an error instead of being created.
  Pipeline no_create = job(dir / "missing");
  no_create.runtime = RuntimeOptions{};
  no_create.runtime->createDirectories = false;
  auto r = run_with_step({"a"}, no_create, control, rec.callback(), counting);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Output directory does not exist");

  // The folder comes before validation: invalid options still leave it behind.
  Pipeline invalid = job(dir / "made/deep");
  invalid.runtime = RuntimeOptions{};
  invalid.runtime->cpuLimit = 0;
  r = run_with_step({"a"}, invalid, control, rec.callback(), counting);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid runtime settings");
  EXPECT_TRUE(batch_test::exists(dir / "made/deep"));

  batch_test::write_file(dir / "file", "x");
  r = run_with_step({"a"}, job(dir / "file"), control, rec.callback(), counting);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File exists (os error 17)");

  // None of the failing starts called the step or reported an entry.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(rec.size(), 0u);

  // No inputs: the checks and the folder still happen, nothing is reported.
  ASSERT_TRUE(run_with_step({}, job(dir / "empty"), control, rec.callback(), counting));
  EXPECT_TRUE(batch_test::exists(dir / "empty"));
  EXPECT_EQ(rec.size(), 0u);
}

// A NUL cuts a path short where the system reads it: the folder or file it
// would then name is another one, so such paths are refused before anything
// happens (an input alone fails by itself).
TEST(Run, PathsWithNulAreRefused) {
  ScratchDir dir;
  const std::string nul(1, '\0');
  const std::string nul_error = "Path contains a NUL character";
  Control control;
  int calls = 0;
  InputStep counting = [&](const std::string& in, const Pipeline&) -> Result<ProcessResult> {
    ++calls;
    return ProcessResult{in + ".png", 1, {in + ".png"}};
  };
  // Each change puts a NUL into one path the job carries: the output folder, the watermark, the AI
  // marker or the input root. Each is refused with the same error and reports no entry.
  const std::vector<std::function<void(Pipeline&)>> changes = {
      [&](Pipeline& p) { p.output = dir / ("new" + nul + "x"); },
      [&](Pipeline& p) { p.watermarkPath = dir / ("mark.png" + nul + ".jpg"); },
      [&](Pipeline& p) { p.aiMarkerPath = dir / ("ai.png" + nul); },
      [&](Pipeline& p) {
        p.runtime = RuntimeOptions{};
        p.runtime->inputRoot = dir / ("in" + nul + "x");
      },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    Recorder rec;
    Pipeline p = job(dir / "out");
    changes[i](p);
    auto r = run_with_step({"a"}, p, control, rec.callback(), counting);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), nul_error);
    EXPECT_EQ(rec.size(), 0u);
  }
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(batch_test::list_dir(dir.path()).empty());  // neither "out" nor "new"

  Recorder rec;
  const std::string bad = dir / ("a.png" + nul + ".jpg");
  // An input with a NUL fails on its own. It still gets its start entry, then a final entry with
  // the error, and the step is never called for it, so calls counts only b.
  ASSERT_TRUE(run_with_step({bad, "b"}, job(dir / "out"), control, rec.callback(), counting));
  EXPECT_EQ(calls, 1);
  // Grouping by path keeps each input's entries in report order: the start entry first, then the
  // final one.
  std::map<std::string, std::vector<std::optional<std::string>>> errors;
  for (const auto& r : rec.log()) errors[r.entry.path].push_back(r.entry.error);
  EXPECT_EQ(errors[bad], (std::vector<std::optional<std::string>>{std::nullopt, nul_error}));
  EXPECT_EQ(errors["b"], (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
}

// The per-input copy of the Pipeline has its filename template expanded. Each {counter} becomes
// the input's list position plus counterOffset plus 1, {date} becomes the UTC date, and {name} is
// left for the step. For example, in0 with an offset of 10 gets 11 in both places.
TEST(Run, EntriesPairedOnOneThreadAndCountersByPosition) {
  ScratchDir dir;
  Pipeline p = job(dir.path());
  p.workers = 4;
  p.filename = "{name}-{counter}-{counter}-{date}";
  p.runtime = RuntimeOptions{};
  p.runtime->cpuThreads = 4;
  p.runtime->counterOffset = 10;
  // The step runs on pool threads, so the shared map is guarded by this mutex.
  std::mutex m;
  std::map<std::string, std::pair<std::string, uint64_t>> seen;  // filename, workers
  InputStep step = [&](const std::string& in, const Pipeline& copy) -> Result<ProcessResult> {
    // Later inputs finish first, so completion order differs from list order.
    int index = std::stoi(in.substr(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * (20 - index)));
    {
      std::lock_guard lock(m);
      seen[in] = {copy.filename, copy.workers};
    }
    // Every fifth input (in4, in9, in14 and in19) fails, so that failed final entries are checked
    // too.
    if (index % 5 == 4) return quarvel::fail("broken " + in);
    return ProcessResult{in + ".out", uint64_t(index), {in + ".out", in + ".second"}};
  };
  Control control;
  Recorder rec;
  auto inputs = numbered(20);
  // The duplicate sits at position 20, so its second run gets counter 31, while the first run of
  // in3 gets 14.
  inputs.push_back("in3");  // duplicates are processed twice
  ASSERT_TRUE(run_with_step(inputs, p, control, rec.callback(), step));

  const std::string date = utc_date();
  for (int i = 0; i < 20; ++i) {
    std::string in = "in" + std::to_string(i);
    if (in == "in3") continue;
    std::string n = std::to_string(i + 11);
    EXPECT_EQ(seen[in].first, "{name}-" + n + "-" + n + "-" + date);
    EXPECT_EQ(seen[in].second, 4u);
  }
  // seen keeps whichever in3 run wrote last, so either counter is accepted.
  EXPECT_TRUE(seen["in3"].first == "{name}-14-14-" + date || seen["in3"].first == "{name}-31-31-" + date);

  auto log = rec.log();
  // 21 inputs with two entries each make 42 entries.
  ASSERT_EQ(log.size(), 42u);
  std::map<std::string, std::vector<Recorded>> by_input;
  for (auto& r : log) by_input[r.entry.path].push_back(r);
  for (auto& [in, entries] : by_input) {
    SCOPED_TRACE(in);
    ASSERT_EQ(entries.size(), in == "in3" ? 4u : 2u);
    // Entries are read in start/final pairs in report order, so k and k+1 are taken as one run's
    // start and final entries.
    for (size_t k = 0; k < entries.size(); k += 2) {
      const auto& start = entries[k].entry;
      const auto& fin = entries[k + 1].entry;
      // A start entry carries only the path: no output, 0, no error and an empty output list.
      EXPECT_EQ(start, (ResultEntry{in, std::nullopt, 0, std::nullopt, {}}));
      EXPECT_EQ(entries[k].thread, entries[k + 1].thread);
      int index = std::stoi(in.substr(2));
      if (index % 5 == 4) {
        EXPECT_EQ(fin, (ResultEntry{in, std::nullopt, 0, "broken " + in, {}}));
      } else {
        EXPECT_EQ(fin, (ResultEntry{in, in + ".out", uint64_t(index), std::nullopt, {in + ".out", in + ".second"}}));
      }
    }
  }
  // Failed inputs alone leave the run uncancelled here.
  EXPECT_FALSE(control.cancelled.load());
}

TEST(Run, PoolHasExactlyTheComputedThreads) {
  ScratchDir dir;
  // For 1 thread and then for 3, the step counts how many copies of it run at the same time.
  for (uint64_t n : {1u, 3u}) {
    Pipeline p = job(dir.path());
    p.workers = n;
    p.runtime = RuntimeOptions{};
    p.runtime->cpuThreads = n;
    std::mutex m;
    std::set<std::thread::id> ids;
    std::atomic<int> active{0}, most{0};
    InputStep step = [&](const std::string&, const Pipeline&) -> Result<ProcessResult> {
      int now = active.fetch_add(1) + 1;
      int prev = most.load();
      // compare_exchange_weak reloads prev when it fails, so the loop raises most without losing a
      // concurrent raise. It ends once most already holds a value at least as large as now.
      while (now > prev && !most.compare_exchange_weak(prev, now)) {
      }
      // Hold the input until every thread is busy (bounded, in case it never is).
      for (int i = 0; i < 200 && most.load() < int(n); ++i) std::this_thread::sleep_for(1ms);
      {
        std::lock_guard lock(m);
        ids.insert(std::this_thread::get_id());
      }
      active.fetch_sub(1);
      return ProcessResult{};
    };
    Control control;
    Recorder rec;
    ASSERT_TRUE(run_with_step(numbered(12), p, control, rec.callback(), step));
    // Concurrency reached n and never passed it, n distinct pool threads ran steps, and the
    // calling thread ran none of them.
    EXPECT_EQ(most.load(), int(n));
    EXPECT_EQ(ids.size(), n);
    EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
  }
}

TEST(Run, MemoryBudgetCapsThreads) {
  ScratchDir dir;
  // big.png has a 1000 x 1000 header, which is 16,000,000 bytes at 16 bytes a pixel.
  batch_test::write_file(dir / "big.png", png_header_only(1000, 1000));
  batch_test::write_file(dir / "unreadable.png", "not an image");
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);  // must not block the start
  struct Row {
    uint64_t memory_mb;
    std::vector<std::string> inputs;
    uint64_t expected;
  };
  // With budget 0 the 4 threads stay. At 1 MB, big.png's need fits zero times, so 1 thread runs,
  // and the FIFO and the unreadable file are passed over. 32 MB allows 2 and 64 MB allows 4. With
  // no readable header there is no need, and the 4 threads stay.
  for (const auto& row : std::vector<Row>{{0, {"big.png"}, 4},
                                          {1, {"fifo.png", "big.png", "unreadable.png"}, 1},
                                          {32, {"unreadable.png", "big.png"}, 2},
                                          {64, {"big.png"}, 4},
                                          {1, {"unreadable.png", "absent.png"}, 4}}) {
    Pipeline p = job(dir / "out");
    p.workers = 4;
    p.runtime = RuntimeOptions{};
    p.runtime->cpuThreads = 4;
    p.runtime->memoryMb = row.memory_mb;
    std::atomic<uint64_t> workers{0};
    InputStep step = [&](const std::string&, const Pipeline& copy) -> Result<ProcessResult> {
      // Only the worker count in the copy matters; the step itself does nothing.
      workers = copy.workers;
      return ProcessResult{};
    };
    std::vector<std::string> inputs;
    for (auto& i : row.inputs) inputs.push_back(dir / i);
    Control control;
    Recorder rec;
    ASSERT_TRUE(run_with_step(inputs, p, control, rec.callback(), step));
    EXPECT_EQ(workers.load(), row.expected) << row.memory_mb;
  }
}

// The cap counts what each road holds: the encoders and the rasters of the
// steps, never less than the decoding's 16 bytes a pixel.
TEST(Run, MemoryCapCountsEachRoadsEncoderAndSteps) {
  ScratchDir dir;
  const std::string photo = dir / "photo.png";
  batch_test::write_file(photo, png_header_only(4000, 3000));  // 12 MP
  const std::string png16 = dir / "deep.png";
  batch_test::write_file(png16, png_header_only(4000, 3000, 16));
  // 16-bit RGB, its three BitsPerSample values stored apart from the entry.
  const Bytes tiff = quarvel_test::tiff_from_tags({{256, 4, {4000}},
                                                   {257, 4, {3000}},
                                                   {258, 3, {16, 16, 16}},
                                                   {259, 3, {1}},
                                                   {262, 3, {2}},
                                                   {273, 4, {quarvel_test::kTagDataAt}},
                                                   {277, 3, {3}},
                                                   {278, 4, {3000}},
                                                   {279, 4, {72000000}}},
                                                  Bytes(16, 0));
  const std::string tiff16 = dir / "deep.tiff";
  batch_test::write_file(tiff16, std::string(tiff.begin(), tiff.end()));
  // whole sets one output format at full size with no resize, so the encoder sees all 12 MP.
  const auto whole = [](std::string format) {
    return [format](Pipeline& p) {
      p.format = format;
      p.resize = false;
    };
  };
  // road labels any failure, and expected is the worker count that the per-input copy must carry.
  struct Row {
    const char* road;
    uint64_t memory_mb;
    std::function<void(Pipeline&)> shape;
    uint64_t expected;
    std::string input = {};  // the 8-bit photo when empty
  };
  // PNG, JPEG and TIFF at full size need only the 16-byte decoding floor: 12,000,000 x 16 =
  // 192,000,000 bytes, and 600 MB holds three of those. The WebP, profile, convert and 16-bit rows
  // need more per pixel, so fewer threads fit.
  const std::vector<Row> rows = {
      // libwebp's lossless encoder holds about 30 bytes a pixel: one at a time.
      {"WebP at full size", 600, whole("webp"), 1},
      {"WebP at full size, a larger budget", 1400, whole("webp"), 3},
      {"WebP at the default memory of an 8 GB machine", 4096, whole("webp"), 4},
      {"WebP at 850 MiB", 850, whole("webp"), 2},
      // The source read again and an RGBA copy for the writer.
      {"WebP at 850 MiB with the colour profile carried", 850,
       [](Pipeline& p) {
         p.format = "webp";
         p.resize = false;
         p.runtime->preserveColorProfile = true;
         p.runtime->metadata = "basic";
       },
       1},
      {"PNG at full size", 600, whole("png"), 3},
      {"JPEG at full size", 600, whole("jpeg"), 3},
      {"TIFF at full size", 600, whole("tiff"), 3},
      {"WebP fit 2048", 600,
       [](Pipeline& p) {
         p.format = "webp";
         p.resize = true;
         p.maxWidth = p.maxHeight = 2048;
       },
       3},
      {"four formats with rotate, colour and sharpen", 1400,
       [](Pipeline& p) {
         p.resize = false;
         p.outputFormats = {"png", "jpeg", "webp", "tiff"};
         p.rotation = 90;
         p.saturation = 10;
         p.sharpen = 1;
       },
       2},
      {"a convert step before sharpening", 600,
       [](Pipeline& p) {
         p.format = "jpeg";
         p.resize = false;
         p.sharpen = 1;
         p.operationOrder = {"convert", "sharpen"};
       },
       2},
      // The round trip through libwebp at full size, the resize only after it.
      {"WebP converted before fit 2048", 600,
       [](Pipeline& p) {
         p.format = "webp";
         p.convert = true;
         p.resize = true;
         p.maxWidth = p.maxHeight = 2048;
         p.operationOrder = {"convert", "resize"};
       },
       1},
      {"lossless", 600,
       [](Pipeline& p) {
         p.losslessOptimize = true;
         p.resize = false;
       },
       3},
      // Twice the bytes a sample in the raster and in the PNG writer.
      {"16-bit PNG to PNG", 600, whole("png"), 2, png16},
      {"16-bit TIFF to PNG", 600, whole("png"), 2, tiff16},
  };
  for (const Row& row : rows) {
    Pipeline p = job(dir / "out");
    p.workers = 4;
    p.runtime = RuntimeOptions{};
    p.runtime->cpuThreads = 4;
    p.runtime->memoryMb = row.memory_mb;
    row.shape(p);
    std::atomic<uint64_t> workers{0};
    InputStep step = [&](const std::string&, const Pipeline& copy) -> Result<ProcessResult> {
      workers = copy.workers;
      return ProcessResult{};
    };
    Control control;
    Recorder rec;
    const std::string& input = row.input.empty() ? photo : row.input;
    // Four copies of one input make the memory cap the only thing that can hold the count below
    // the 4 workers.
    ASSERT_TRUE(run_with_step({input, input, input, input}, p, control, rec.callback(), step));
    EXPECT_EQ(workers.load(), row.expected) << row.road;
  }
}

// road_need saturates rather than wrapping. With maximum 32-bit sides, both the lossless and the
// decoding roads give UINT64_MAX. A 1 x 1 source upscaled into a box with maximum sides does too,
// which shows that the resize target enters the need.
TEST(RunFormulas, RoadNeedSaturates) {
  Pipeline p = job("out");
  p.format = "webp";
  for (bool lossless : {false, true}) {
    p.losslessOptimize = lossless;
    for (ImageFormat f : {ImageFormat::Png, ImageFormat::Jpeg})
      EXPECT_EQ(road_need({f, 0xFFFFFFFF, 0xFFFFFFFF, UINT64_MAX}, p), UINT64_MAX) << lossless;
  }
  p.losslessOptimize = false;
  p.allowUpscale = p.resize = true;
  p.maxWidth = p.maxHeight = 0xFFFFFFFF;
  EXPECT_EQ(road_need({ImageFormat::Png, 1, 1, 0}, p), UINT64_MAX);
}

TEST(Run, PauseHoldsInputsAndCancelDropsThem) {
  ScratchDir dir;
  Pipeline p = job(dir.path());
  p.workers = 2;
  {
    // Paused from the start, then resumed: everything runs after the resume.
    Control control;
    control.paused = true;
    Recorder rec;
    std::atomic<bool> resumed{false};
    // After 250 ms the resumer checks that nothing was reported while paused, then clears the
    // pause.
    std::thread resumer([&] {
      std::this_thread::sleep_for(250ms);
      EXPECT_EQ(rec.size(), 0u);
      resumed = true;
      control.paused = false;
    });
    ASSERT_TRUE(run_with_step(numbered(4), p, control, rec.callback(), succeed()));
    resumer.join();
    EXPECT_EQ(rec.size(), 8u);
  }
  {
    // Cancelled while paused: no input reports anything, the run still succeeds.
    Control control;
    control.paused = true;
    Recorder rec;
    std::thread canceller([&] {
      std::this_thread::sleep_for(150ms);
      control.cancelled = true;
      control.paused = false;
    });
    ASSERT_TRUE(run_with_step(numbered(4), p, control, rec.callback(), succeed()));
    canceller.join();
    EXPECT_EQ(rec.size(), 0u);
  }
  {
    // A callback that cancels (a failed result write): later inputs are dropped.
    Control control;
    Recorder rec;
    auto inner = rec.callback();
    // Only final entries carry an output, so the cancel comes after the first input's final entry.
    // With one worker, the second input is then never started.
    ResultCallback cancelling = [&](ResultEntry e) {
      bool final = e.output.has_value();
      inner(std::move(e));
      if (final) control.cancelled = true;
    };
    Pipeline one = p;
    one.workers = 1;
    ASSERT_TRUE(run_with_step(numbered(5), one, control, cancelling, succeed()));
    EXPECT_EQ(rec.size(), 2u);
  }
}

// retries 3 allows four attempts in all, but only for a job with one format that keeps its
// originals. Setting deleteOriginal, or asking for two output formats, gives a single attempt.
// However many attempts run, only two entries are reported, and the final one carries the last
// attempt's error.
TEST(Run, RetriesOnlyForSingleFormatWithoutDeletion) {
  ScratchDir dir;
  struct Row {
    bool delete_original;
    std::vector<std::string> formats;
    int fail_times;  // attempts failing before one succeeds
    int expected_calls;
    bool expected_ok;
  };
  for (const Row& row : std::vector<Row>{{false, {}, 100, 4, false},
                                         {false, {}, 2, 3, true},
                                         {false, {}, 0, 1, true},
                                         {true, {}, 100, 1, false},
                                         {false, {"png", "webp"}, 100, 1, false}}) {
    Pipeline p = job(dir.path());
    p.deleteOriginal = row.delete_original;
    p.outputFormats = row.formats;
    p.runtime = RuntimeOptions{};
    p.runtime->retries = 3;
    int calls = 0;
    InputStep step = [&](const std::string&, const Pipeline&) -> Result<ProcessResult> {
      // calls is incremented before the message is built, so attempt k reports "attempt k".
      if (calls++ < row.fail_times) return quarvel::fail("attempt " + std::to_string(calls));
      return ProcessResult{"o", 1, {"o"}};
    };
    Control control;
    Recorder rec;
    ASSERT_TRUE(run_with_step({"x"}, p, control, rec.callback(), step));
    EXPECT_EQ(calls, row.expected_calls);
    auto log = rec.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].entry.error.has_value(), !row.expected_ok);
    if (!row.expected_ok) {
      EXPECT_EQ(*log[1].entry.error, "attempt " + std::to_string(calls));
    }
  }
}

// A cancel during the second attempt prevents the third and fourth. The input still gets its start
// and final entries.
TEST(Run, RetriesStopOnCancel) {
  ScratchDir dir;
  Pipeline p = job(dir.path());
  p.runtime = RuntimeOptions{};
  p.runtime->retries = 3;
  Control control;
  int calls = 0;
  InputStep step = [&](const std::string&, const Pipeline&) -> Result<ProcessResult> {
    if (++calls == 2) control.cancelled = true;
    return quarvel::fail("no");
  };
  Recorder rec;
  ASSERT_TRUE(run_with_step({"x"}, p, control, rec.callback(), step));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(rec.size(), 2u);
}

// Whatever fails the input, a processing error or a path refused before any
// processing: the run stops before the failure is reported.
TEST(Run, StopOnErrorCancelsBeforeReporting) {
  const std::string nul_path = std::string("in2") + '\0' + "x";
  // The processing failure and the NUL path each take index 2, which the single worker reaches
  // after in0 and in1.
  for (const std::string& failing : {std::string("in2"), nul_path}) {
    SCOPED_TRACE(failing == "in2" ? "processing error" : "NUL in the path");
    ScratchDir dir;
    Pipeline p = job(dir.path());
    p.workers = 1;
    p.runtime = RuntimeOptions{};
    p.runtime->stopOnError = true;
    p.runtime->retries = 2;
    Control control;
    bool cancelled_at_failure = false;
    Recorder rec;
    auto inner = rec.callback();
    ResultCallback cb = [&](ResultEntry e) {
      // Records whether the cancel flag was already set when a failing entry came through.
      if (e.error) cancelled_at_failure = control.cancelled.load();
      inner(std::move(e));
    };
    InputStep step = [](const std::string& in, const Pipeline&) -> Result<ProcessResult> {
      if (in == "in2") return quarvel::fail("bad");
      return ProcessResult{in, 1, {in}};
    };
    std::vector<std::string> inputs = numbered(6);
    inputs[2] = failing;
    ASSERT_TRUE(run_with_step(inputs, p, control, cb, step));
    EXPECT_TRUE(control.cancelled.load());
    EXPECT_TRUE(cancelled_at_failure);
    std::vector<std::string> paths;
    for (auto& r : rec.log()) paths.push_back(r.entry.path);
    // The failing input's own two entries come last, and in3 to in5 are dropped.
    EXPECT_EQ(paths, (std::vector<std::string>{"in0", "in0", "in1", "in1", failing, failing}));
  }
}

TEST(Run, PreservedFoldersByComponents) {
  ScratchDir dir;
  const std::string out = dir / "out";
  struct Row {
    std::string root;
    std::vector<std::string> inputs;
    std::map<std::string, std::string> expected;  // input -> output folder or error
  };
  // Without a root, the common parent of the inputs becomes the base: /a/b and /a/c place their
  // files under out/b and out/c, and a shared folder lands in out itself. With the root /a/b,
  // /a/bc is not inside it by components and /z.jpg lies outside it, so both go to out. A ..
  // component is refused. Mixed absolute and relative inputs have no common parent, so all of them
  // go to out.
  const std::vector<Row> rows = {
      {"", {"/a/b/x.jpg", "/a/c/y.jpg"}, {{"/a/b/x.jpg", out + "/b"}, {"/a/c/y.jpg", out + "/c"}}},
      {"", {"/a/b/x.jpg", "/a/b/y.jpg"}, {{"/a/b/x.jpg", out}, {"/a/b/y.jpg", out}}},
      {"/a/b",
       {"/a/b/d/e/x.jpg", "/a/bc/y.jpg", "/z.jpg"},
       {{"/a/b/d/e/x.jpg", out + "/d/e"}, {"/a/bc/y.jpg", out}, {"/z.jpg", out}}},
      {"/a", {"/a/b/../c/x.jpg"}, {{"/a/b/../c/x.jpg", "Unsafe relative output path"}}},
      {"", {"/x.jpg", "rel/y.jpg"}, {{"/x.jpg", out}, {"rel/y.jpg", out}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.root + " " + row.inputs[0]);
    Pipeline p = job(out);
    p.runtime = RuntimeOptions{};
    p.runtime->preserveFolders = true;
    p.runtime->inputRoot = row.root;
    p.runtime->retries = 3;
    p.runtime->stopOnError = true;
    std::mutex m;
    std::map<std::string, std::string> folders;
    InputStep step = [&](const std::string& in, const Pipeline& copy) -> Result<ProcessResult> {
      std::lock_guard lock(m);
      folders[in] = copy.output;
      return ProcessResult{};
    };
    Control control;
    Recorder rec;
    ASSERT_TRUE(run_with_step(row.inputs, p, control, rec.callback(), step));
    // An error overwrites the recorded folder, so a single map compares both kinds of outcome.
    for (auto& r : rec.log())
      if (r.entry.error) folders[r.entry.path] = *r.entry.error;
    EXPECT_EQ(folders, row.expected);
    EXPECT_FALSE(control.cancelled.load());  // the unsafe-path failure is exempt
    // Only folder paths, not error texts, start with /, and each such folder must exist on disk
    // after the run.
    for (auto& [in, folder] : row.expected) {
      if (folder.starts_with("/")) {
        EXPECT_TRUE(quarvel_core::paths::is_dir(folder)) << folder;
      }
    }
  }
}

// The idle time follows the time from the start entry to the final one, for an
// input refused before processing (its slow report standing for the work) too.
TEST(Run, CpuLimitIdlesUntilCancelled) {
  const std::string nul_path = std::string("in0") + '\0' + "x";
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "NUL in the path" : "processed");
    ScratchDir dir;
    Pipeline p = job(dir.path());
    p.workers = 1;
    p.runtime = RuntimeOptions{};
    p.runtime->cpuLimit = 25;  // idle three times as long as the work took
    Control control;
    std::atomic<bool> cancel_sent{false};
    Recorder rec;
    auto inner = rec.callback();
    // In the refused case, this slow error report is the only time that passes between the start
    // entry and the final entry.
    ResultCallback cb = [&](ResultEntry e) {
      if (refused && e.error) std::this_thread::sleep_for(400ms);
      inner(std::move(e));
    };
    // Cancels 50 ms after the first input's two entries, well inside its 1200 ms of idling (three
    // times 400 ms).
    std::thread canceller([&] {
      while (rec.size() < 2) std::this_thread::sleep_for(5ms);
      std::this_thread::sleep_for(50ms);
      cancel_sent = true;
      control.cancelled = true;
    });
    InputStep step = [&](const std::string& in, const Pipeline&) -> Result<ProcessResult> {
      if (!refused) std::this_thread::sleep_for(400ms);
      return ProcessResult{in, 1, {in}};
    };
    std::vector<std::string> inputs = numbered(3);
    if (refused) inputs[0] = nul_path;
    ASSERT_TRUE(run_with_step(inputs, p, control, cb, step));
    // The run could only end through the cancel: the first input's idle time
    // outlasts it by far, and the later inputs were dropped.
    EXPECT_TRUE(cancel_sent.load());
    canceller.join();
    EXPECT_EQ(rec.size(), 2u);
  }
}

TEST(Run, FreedRastersAreKeptForTheNextInputOnlyInDecodingJobs) {
  // A lossless job's buffers come in sizes a kept raster rarely fits, so
  // keeping them would only add to its peak; a decoding job keeps them.
  struct Case {
    const char* name;
    bool lossless;
    size_t kept;
  };
  // The decoding job expects the freed 2000 x 2000 RGB raster, 12,000,000 bytes, to be kept as 12
  // MiB. The lossless job keeps nothing.
  for (const Case& c : {Case{"decoding", false, size_t(12) << 20}, Case{"lossless", true, 0}}) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Pipeline p = job(dir.path());
    p.losslessOptimize = c.lossless;
    p.workers = 1;  // one thread: each input finds what the one before left
    std::vector<size_t> kept;
    InputStep step = [&](const std::string& in, const Pipeline& copy) -> Result<ProcessResult> {
      { Image raster(2000, 2000, PixelLayout::Rgb8); }  // 12 MB, 12 MiB in whole huge pages
      // This is read inside the step, right after the raster is freed, so each input sees what its
      // own freed raster left behind.
      kept.push_back(detail::reusable_pixel_bytes());
      return ProcessResult{copy.output + "/" + in, 1, {copy.output + "/" + in}};
    };
    Control control;
    Recorder rec;
    ASSERT_TRUE(run_with_step(numbered(2), p, control, rec.callback(), step));
    EXPECT_EQ(kept, (std::vector<size_t>{c.kept, c.kept}));
    // Once the run has ended, nothing is left in the reuse store.
    EXPECT_EQ(detail::reusable_pixel_bytes(), 0u);
  }
}
