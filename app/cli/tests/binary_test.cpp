// The real executable end to end: the command line driving its own worker, in a
// temporary data folder, and the worker mode on its own.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <set>
#include <thread>
#include <nlohmann/json.hpp>

#include "quarvel/core/engine.hpp"
#include "storage/storage.hpp"
#include "support.hpp"
#include "worker/child_process.hpp"
#include "worker/fd_io.hpp"
#include "worker/line_reader.hpp"
#include "worker/protocol.hpp"

namespace quarvel::testing {
namespace {

using quarvel_core::Pipeline;

// Each test gets its own temporary folder. The application folder under the data folder is made
// here because the command line does not create it.
struct CliFixture : ::testing::Test {
  TempDir dir;
  std::string data, app;
  void SetUp() override {
    data = dir / "data";
    app = data + "/pl.corvantis.quarvel";
    fs::create_directories(app);
  }
  // emplace leaves any entry the caller gave untouched. A nullopt value removes a variable, so
  // QUARVEL_PRIORITY from the test's own environment cannot change the worker's priority.
  ProcessRun cli(const std::vector<std::string>& args, std::map<std::string, std::optional<std::string>> env = {}) {
    std::vector<std::string> argv{kBinary, "--cli"};
    argv.insert(argv.end(), args.begin(), args.end());
    env.emplace("XDG_DATA_HOME", data);
    env.emplace("QUARVEL_PRIORITY", std::nullopt);
    return run_program(kBinary, argv, env);
  }
  // The newest job's history row and its report.
  std::pair<nlohmann::json, nlohmann::json> last_job() {
    // Opens the database the run wrote, with recovery off like the command line itself, and the
    // real scan as scanner.
    auto st = Storage::open_inner(app + "/quarvelon.sqlite3", false, quarvel_core::scan);
    EXPECT_TRUE(st.has_value());
    auto page = (*st)->history_page(0);
    EXPECT_TRUE(page.has_value() && !page->empty());
    // Returns an empty pair so a test reaches its own expectations instead of crashing on a
    // missing page.
    if (!page || page->empty()) return {};
    auto row = (*page)[0];
    auto report = (*st)->report(row["id"].get<int64_t>());
    return {row, report.value_or(nlohmann::json())};
  }
};

// Two inputs give five lines: a start and an end report for each, then the finished line.
TEST_F(CliFixture, SuccessfulBatchPrintsTwoLinesPerInputAndCompletesTheJob) {
  write_png(dir / "in/a.png", 20, 10, 1);
  write_png(dir / "in/b.png", 12, 30, 2);
  write_file(dir / "p.json", pipeline_json(dir / "out"));
  auto r = cli({"--pipeline", dir / "p.json", "--input", dir / "in/a.png", "--input", dir / "in/b.png"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines.back(), R"({"type":"finished","error":null,"cancelled":false})");
  std::map<std::string, int> per_input;
  // The last line is the finished event, checked above, so the loop stops one short.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    auto ev = worker::Event::deserialize(lines[i]);
    ASSERT_TRUE(ev.has_value()) << lines[i];
    auto& entry = std::get<worker::ResultEvent>(ev->value).entry;
    EXPECT_FALSE(entry.error) << *entry.error;
    // The start report comes first, then the end with its output.
    EXPECT_EQ(entry.output.has_value(), per_input[entry.path]++ == 1) << lines[i];
    if (entry.output) {
      EXPECT_TRUE(fs::exists(*entry.output));
    }
  }
  EXPECT_EQ(per_input.size(), 2u);
  auto [row, report] = last_job();
  EXPECT_EQ(row["status"], "completed");
  EXPECT_EQ(row["done"], 2);
  // The completed job's row holds a worker pid of 0.
  EXPECT_EQ(row["workerPid"], 0);
  for (const auto& f : report["files"]) EXPECT_EQ(f["status"], "done");
}

// The truncated PNG gets through the scan and fails in the worker. The worker still finishes
// cleanly, but the driver counts one failure and turns it into the summary, which also becomes the
// job's error.
TEST_F(CliFixture, UndecodableInputFailsWithTheSummaryAndTheJobInError) {
  write_png(dir / "in/good.png");
  write_truncated_png(dir / "in/bad.png");
  write_file(dir / "p.json", pipeline_json(dir / "out"));
  auto r = cli({"--input", dir / "in", "--pipeline", dir / "p.json"});
  EXPECT_EQ(r.code, 1);
  auto [row, report] = last_job();
  const std::string summary = "1 files failed; inspect history job " + std::to_string(row["id"].get<int64_t>());
  EXPECT_EQ(r.err, summary + "\n");
  EXPECT_EQ(row["status"], "error");
  EXPECT_EQ(row["error"], summary);
  EXPECT_EQ(row["errors"], 1);
  EXPECT_EQ(row["done"], 1);
  auto lines = split_lines(r.out);
  // All five lines still appear: both inputs' two reports, then a finished line with no error.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines.back(), R"({"type":"finished","error":null,"cancelled":false})");
}

// Here the worker's finished line itself carries an error or a cancel. The driver returns before
// copying that line, so no finished line reaches standard output.
TEST_F(CliFixture, EngineRefusalAndStopOnErrorEndTheJobWithTheirTexts) {
  struct Case {
    std::string extra;
    std::string error;
  };
  const Case cases[] = {
      {R"(,"runtime":{"cpuLimit":5})", "Invalid runtime settings"},
      // Stopping on a failed file shows as a cancel, which the job reports as such.
      {R"(,"runtime":{"stopOnError":true})", "Cancelled"},
  };
  for (const auto& c : cases) {
    // Both cases reuse the same paths. last_job reads the newest row, so each case checks its own
    // job.
    write_truncated_png(dir / "in/bad.png");
    write_file(dir / "p.json", pipeline_json(dir / "out", c.extra));
    auto r = cli({"--pipeline", dir / "p.json", "--input", dir / "in/bad.png"});
    EXPECT_EQ(r.code, 1) << c.extra;
    EXPECT_EQ(r.err, c.error + "\n") << c.extra;
    auto [row, report] = last_job();
    EXPECT_EQ(row["status"], "error");
    EXPECT_EQ(row["error"], c.error);
    EXPECT_EQ(r.out.find("finished"), std::string::npos) << r.out;
  }
}

// The golden text fixes the exact key order and the exact digits the serializer prints. For
// example, watermarkScale written as 0.15 must come back as 0.15000000596046448.
TEST_F(CliFixture, DryRunPrintsTheGoldenLineAndTouchesNoDatabase) {
  write_png(dir / "in/a.png");
  write_png(dir / "in/b.png");
  write_file(dir / "p.json",
             R"({"format":"webp","quality":75,"maxWidth":800,"maxHeight":600,"resize":true,"crop":false,)"
             R"("output":"/srv/out","workers":2,"watermarkScale":0.15,"presetName":"Żółw"})");
  auto r = cli({"--dry-run", "--pipeline", dir / "p.json", "--input", dir / "in/a.png", "--input", dir / "in/b.png"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Keys ascending at every level; the scan takes the inputs last to first.
  const std::string want =
      R"({"dryRun":true,"inputCount":2,"paths":[")" + (dir / "in/b.png") + R"(",")" + (dir / "in/a.png") +
      R"("],"pipeline":{"aiMarker":false,"aiMarkerPath":"","aiOpacity":0.5,"aiScale":0.10000000149011612,)"
      R"("aiX":1.0,"aiY":1.0,"allowUpscale":false,"brightness":0,"contrast":0.0,"convert":true,"crop":false,)"
      R"("cropRatio":1.0,"cropX":0.5,"cropY":0.5,"deleteOriginal":false,"exposure":0.0,"filename":"",)"
      R"("flipHorizontal":false,"flipVertical":false,"format":"webp","gamma":1.0,"interpolation":"lanczos3",)"
      R"("losslessOptimize":false,"maxHeight":600,"maxWidth":800,"operationOrder":["crop","resize","rotate","color","sharpen","watermark"],)"
      R"("output":"/srv/out","outputFormats":[],"overwrite":false,"presetName":"Żółw","quality":75,"resize":true,)"
      R"("resizeFit":"contain","rotation":0,"runtime":null,"saturation":0.0,"sharpen":0.0,"sharpenThreshold":1,)"
      R"("stripMetadata":false,"targetBytes":0,"watermarkOpacity":0.5,"watermarkPath":"","watermarkScale":0.15000000596046448,)"
      R"("watermarkX":1.0,"watermarkY":1.0,"workers":2}})"
      "\n";
  EXPECT_EQ(r.out, want);
  // A dry run ends before the storage is opened, so no database file may appear.
  EXPECT_FALSE(fs::exists(app + "/quarvelon.sqlite3"));
}

// Inputs given by name that the run cannot take: each is named on standard error
// with its reason, the others run, and the run ends with exit code 1.
TEST_F(CliFixture, GivenFilesLeftOutAreNamedAndTheRunFails) {
  write_file(dir / "in/good.jpg", image_bytes(20, 10, 1, quarvel_core::ImageFormat::Jpeg));
  // A JPEG cut off inside its first segment: its header cannot be read.
  write_file(dir / "in/cut.jpg", image_bytes(20, 10, 2, quarvel_core::ImageFormat::Jpeg).substr(0, 12));
  write_file(dir / "in/note.png", "this is text, not a picture\n");
  write_file(dir / "in/anim.gif", "GIF89a");
  // A symbolic link to a good file, which is refused for being a link, not for its contents.
  fs::create_symlink(dir / "in/good.jpg", dir / "in/link.jpg");
  // Inside a given folder, what the scan cannot take stays unnamed.
  write_png(dir / "in/folder/inner.png", 12, 12, 3);
  write_file(dir / "in/folder/other.gif", "GIF89a");
  // JPEG bytes under a .png name, placed inside the folder; it is not among the job's files at the
  // end.
  write_file(dir / "in/folder/jpeg-named.png", image_bytes(8, 8, 4, quarvel_core::ImageFormat::Jpeg));
  write_file(dir / "p.json", pipeline_json(dir / "out"));
  const std::string missing = dir / "in/missing.png";
  // The expected reason comes from the decoder itself, so the test follows its wording instead of
  // fixing it.
  const std::string cut_reason = [&] {
    auto decoded = quarvel_core::decode_file(dir / "in/cut.jpg", quarvel_core::DecodeLimits::defaults());
    return decoded ? std::string("decodes") : decoded.error();
  }();

  auto r = cli({"--pipeline", dir / "p.json", "--input", dir / "in/good.jpg", "--input", missing, "--input",
                dir / "in/cut.jpg", "--input", dir / "in/folder", "--input", dir / "in/note.png", "--input",
                dir / "in/anim.gif", "--input", dir / "in/link.jpg"});
  EXPECT_EQ(r.code, 1);
  auto err = split_lines(r.err);
  // Five named inputs plus the closing count. The folder's own left-out files add no lines.
  ASSERT_EQ(err.size(), 6u) << r.err;
  EXPECT_EQ(err[0], "Skipped " + missing + ": No such file or directory (os error 2)");
  EXPECT_EQ(err[1], "Skipped " + (dir / "in/cut.jpg") + ": " + cut_reason);
  // The reason for the text file is only required to be non-empty.
  EXPECT_TRUE(err[2].starts_with("Skipped " + (dir / "in/note.png") + ": ")) << err[2];
  EXPECT_GT(err[2].size(), ("Skipped " + (dir / "in/note.png") + ": ").size()) << err[2];
  EXPECT_EQ(err[3], "Skipped " + (dir / "in/anim.gif") + ": The image format Gif is not supported");
  EXPECT_EQ(err[4], "Skipped " + (dir / "in/link.jpg") + ": Input is a symbolic link");
  // The five are missing, cut.jpg, note.png, anim.gif and link.jpg, in the order they were given.
  EXPECT_EQ(err[5], "Skipped 5 of the given files");

  // The rest ran to the end and the job holds only them.
  auto out = split_lines(r.out);
  ASSERT_EQ(out.size(), 5u) << r.out;
  EXPECT_EQ(out.back(), R"({"type":"finished","error":null,"cancelled":false})");
  auto [row, report] = last_job();
  // The job is completed even though the run exits 1: only the run, not the job, answers for the
  // skipped inputs.
  EXPECT_EQ(row["status"], "completed");
  EXPECT_EQ(row["done"], 2);
  std::set<std::string> files;
  for (const auto& f : report["files"]) files.insert(f["original"]["path"].get<std::string>());
  EXPECT_EQ(files, (std::set<std::string>{dir / "in/good.jpg", dir / "in/folder/inner.png"}));
}

TEST_F(CliFixture, LeftOutInputsInADryRunAndAlone) {
  write_png(dir / "in/a.png");
  write_file(dir / "in/folder/other.bmp", "BM");
  write_file(dir / "p.json", pipeline_json(dir / "out"));
  const std::string missing = dir / "in/missing.jpg";
  const std::string skipped = "Skipped " + missing + ": No such file or directory (os error 2)\n";
  struct Case {
    std::vector<std::string> inputs;
    int code;
    std::string out, err;
  };
  // Only the start of the dry-run line is fixed here, so the comparison below takes a prefix of
  // that length.
  const std::string dry_a = R"({"dryRun":true,"inputCount":1,"paths":[")" + (dir / "in/a.png") + R"("],)";
  // With no path left, "No supported images" is returned before the skip count, so the first case
  // prints no count. Only inputs named directly make the run fail.
  const Case cases[] = {
      {{missing}, 1, "", skipped + "No supported images\n"},
      {{dir / "in/a.png", missing}, 1, dry_a, skipped + "Skipped 1 of the given files\n"},
      // A folder's own skips are no reason to fail.
      {{dir / "in/a.png", dir / "in/folder"}, 0, dry_a, ""},
      {{dir / "in/folder"}, 1, "", "No supported images\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--dry-run", "--pipeline", dir / "p.json"};
    for (const auto& i : c.inputs) args.insert(args.end(), {"--input", i});
    auto r = cli(args);
    // The last input labels the case, since cases differ there.
    EXPECT_EQ(r.code, c.code) << c.inputs.back();
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << r.out;
    EXPECT_EQ(r.err, c.err) << c.inputs.back();
  }
  // None of the four dry runs may have created the database.
  EXPECT_FALSE(fs::exists(app + "/quarvelon.sqlite3"));
}

TEST(ModeSelection, ExactSwitchesAnywhereChooseTheMode) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;  // out: exact, or a part when it does not end the line
  };
  // The same text as kUsage plus a line feed.
  const std::string usage = std::string(
      "Quarvel --cli --pipeline pipeline.json --input image-or-folder "
      "[--input ...] [--dry-run]\n");
  // The line the worker prints when its input ends before any request, the same one the last test
  // expects.
  const std::string no_request = R"({"type":"finished","error":"Brak żądania","cancelled":false})"
                                 "\n";
  const std::string no_display = "Nie można uruchomić Quarvel: cannot open display\n";
  // Switches are matched whole and case-sensitively anywhere in argv. With --cli present, every
  // other argument goes to parse_args, which rejects --quarvel-worker. Without it,
  // --quarvel-worker selects the worker even after --help.
  const Case cases[] = {
      {{"--cli", "--help"}, 0, usage, ""},
      {{"--help", "--cli"}, 0, usage, ""},
      // The command line wins, and then has no use for the worker switch.
      {{"--quarvel-worker", "--cli", "--help"}, 1, "", "Unknown argument: --quarvel-worker\n"},
      {{"--quarvel-worker"}, 1, no_request, ""},
      {{"--help", "--quarvel-worker"}, 1, no_request, ""},
      // Anything else is the desktop application, which needs a display.
      {{"--cli=1"}, 101, "", no_display},
      {{"--CLI", "--Quarvel-Worker"}, 101, "", no_display},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{kBinary};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Both display variables are removed, so the desktop mode fails at once with exit code 101
    // instead of opening a window.
    auto r = run_program(kBinary, argv, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(r.code, c.code) << c.args[0];
    if (c.out.empty() || c.out.back() == '\n')
      EXPECT_EQ(r.out, c.out) << c.args[0];
    else
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  // The program's own name counts as an argument.
  TempDir d;
  fs::create_symlink(kBinary, d / "--cli");
  // The argument list is just {"--cli", "--help"}, so the only --cli is the program name, and the
  // usage line shows it chose the command line.
  auto r = run_program(d / "--cli", {"--cli", "--help"});
  EXPECT_EQ(r.out, usage);
}

// ---- the worker on its own, driven through its pipes

struct LiveWorker {
  // child is declared before reader and so is initialised first; reader's initializer reads
  // child's output descriptor after the move.
  io::ChildProcess child;
  io::LineReader reader;
  explicit LiveWorker(io::ChildProcess c) : child(std::move(c)), reader(child.stdout_fd()) {}
  static io::ChildProcess start() {
    auto c = io::ChildProcess::spawn(kBinary, {kBinary, "--quarvel-worker"});
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
  void send(std::string_view s) { ASSERT_TRUE(io::write_all(child.stdin_fd(), s).has_value()); }
  // The next line, or nothing when none comes within the time.
  std::optional<std::string> line_within(int ms) {
    pollfd p{child.stdout_fd(), POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return std::nullopt;
    auto o = reader.next();
    if (o.kind != io::LineReader::Kind::line) return std::nullopt;
    return o.text;
  }
  // Blocks until the worker's output ends or fails, collecting every whole line.
  std::vector<std::string> rest() {
    std::vector<std::string> out;
    for (auto o = reader.next(); o.kind == io::LineReader::Kind::line; o = reader.next()) out.push_back(o.text);
    return out;
  }
};

// A start report is the one result line with no output, size 0 and no error, as the first fixture
// test shows by position.
bool is_start(const std::string& line) {
  return line.find(R"("output":null,"size":0,"error":null)") != std::string::npos;
}

struct WorkerJob {
  TempDir dir;
  std::vector<std::string> paths;
  std::string request;
  // Writes the given number of 160×120 PNGs, each with its index as the last argument. adjust may
  // change the pipeline before the request is serialised, and the request gets its own line feed.
  explicit WorkerJob(int inputs, const std::function<void(Pipeline&)>& adjust = {}) {
    for (int i = 0; i < inputs; ++i) {
      paths.push_back(dir / ("in/" + std::to_string(i) + ".png"));
      write_png(paths.back(), 160, 120, static_cast<unsigned>(i));
    }
    auto p = Pipeline::from_text(pipeline_json(dir / "out"));
    EXPECT_TRUE(p.has_value());
    if (adjust) adjust(*p);
    request = worker::Request{paths, *p}.serialize() + "\n";
  }
};

TEST(LiveWorker, PauseResumeAndCancel) {
  WorkerJob job(30);
  LiveWorker w(LiveWorker::start());
  // The request and pause go in one write, so pause arrives before or during the first input.
  w.send(job.request + "pause\n");
  // Paused before or during the first input: at most that one runs, then silence.
  int starts = 0;
  // Reads until a full second passes with no line. Nothing in that time may be the finished line.
  while (auto l = w.line_within(1000)) {
    ASSERT_EQ(l->find("finished"), std::string::npos) << *l;
    starts += is_start(*l);
  }
  EXPECT_LE(starts, 1);
  w.send("resume\n");
  for (;;) {
    // After resume, a new start report must come within 20 seconds.
    auto l = w.line_within(20000);
    ASSERT_TRUE(l.has_value()) << "resume did not let the job go on";
    if (is_start(*l)) break;
  }
  // Cancel is sent while paused, so the job must end even though it is held.
  w.send("pause\ncancel\n");
  auto rest = w.rest();
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), R"({"type":"finished","error":null,"cancelled":true})");
  // The +1 is the start report that ended the resume loop.
  int total_starts = starts + 1;
  for (const auto& l : rest) total_starts += is_start(l);
  // Fewer than 30 starts means the cancel cut the batch short.
  EXPECT_LT(total_starts, 30);
  // A cancelled worker still exits with code 0.
  EXPECT_EQ(w.child.wait().value(), 0);
}

TEST(LiveWorker, CancelInTheSameWriteAsTheRequest) {
  WorkerJob job(30);
  LiveWorker w(LiveWorker::start());
  // The input stays open, so the word, not end of input, stops the job.
  w.send(job.request + "cancel\n");  // the input stays open: only the word cancels
  auto lines = w.rest();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), R"({"type":"finished","error":null,"cancelled":true})");
  // A full run would print 2×30 reports plus the finished line, which is 61, so fewer than 60
  // lines means it stopped early.
  EXPECT_LT(lines.size(), 2u * 30u);
  EXPECT_EQ(w.child.wait().value(), 0);
}

TEST(LiveWorker, LowPriorityAppliesToEveryThread) {
  WorkerJob job(4);
  // /usr/bin/env sets QUARVEL_PRIORITY=low for this worker alone.
  auto c = io::ChildProcess::spawn("/usr/bin/env", {"env", "QUARVEL_PRIORITY=low", kBinary, "--quarvel-worker"});
  ASSERT_TRUE(c.has_value());
  LiveWorker w(std::move(*c));
  // Pausing keeps the worker's threads alive while they are counted; the loop drains lines until
  // half a second of silence.
  w.send(job.request + "pause\n");
  while (w.line_within(500)) {
  }
  // The control thread starts once the request is read, which a loaded machine
  // may delay past the silence above.
  const std::string tasks = "/proc/" + std::to_string(w.child.pid()) + "/task";
  auto count_threads = [&] { return std::distance(fs::directory_iterator(tasks), fs::directory_iterator{}); };
  // Waits up to 200 × 50 ms, 10 seconds, for a second thread to appear.
  for (int i = 0; i < 200 && count_threads() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int threads = 0;
  for (const auto& t : fs::directory_iterator(tasks)) {
    std::string stat = read_file(t.path().string() + "/stat");
    // Field 19 (niceness) counts from the end of the command name in parentheses.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 19; ++i) rest >> field;
    // Every thread, not just the main one, must run at niceness 10.
    EXPECT_EQ(field, "10") << stat;
    ++threads;
  }
  EXPECT_GE(threads, 2);  // the main thread and the control thread at least
  w.send("cancel\n");
  EXPECT_EQ(w.rest().back(), R"({"type":"finished","error":null,"cancelled":true})");
  EXPECT_EQ(w.child.wait().value(), 0);
}

// A lossless job's worker hands its free heap back after each result, from the
// batch's threads; the sanitizer builds run this road too.
TEST(LiveWorker, LosslessBatchOnSeveralThreads) {
  // A lossless job with three workers and three CPU threads, so results come from several threads
  // at once.
  WorkerJob job(24, [](Pipeline& p) {
    p.losslessOptimize = true;
    p.workers = 3;
    p.runtime = quarvel_core::RuntimeOptions{};
    p.runtime->cpuThreads = 3;
  });
  LiveWorker w(LiveWorker::start());
  w.send(job.request);
  auto lines = w.rest();
  EXPECT_EQ(w.child.wait().value(), 0);
  // Two lines for each of the 24 inputs plus the finished line: 49 in all.
  ASSERT_EQ(lines.size(), 2u * job.paths.size() + 1) << (lines.empty() ? "" : lines.back());
  EXPECT_EQ(lines.back(), R"({"type":"finished","error":null,"cancelled":false})");
  size_t outputs = 0;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    auto ev = worker::Event::deserialize(lines[i]);
    ASSERT_TRUE(ev.has_value()) << lines[i];
    const auto& entry = std::get<worker::ResultEvent>(ev->value).entry;
    ASSERT_FALSE(entry.error) << *entry.error;
    if (!entry.output) continue;
    ++outputs;
    auto source = quarvel_core::decode_file(entry.path, quarvel_core::DecodeLimits::defaults());
    auto result = quarvel_core::decode_file(*entry.output, quarvel_core::DecodeLimits::defaults());
    ASSERT_TRUE(source.has_value() && result.has_value()) << *entry.output;
    // The decoded output must equal the decoded source, which is what lossless requires.
    EXPECT_EQ(*source, *result) << *entry.output;
  }
  // Each input produced exactly one output, counted from the end reports alone.
  EXPECT_EQ(outputs, job.paths.size());
}

TEST(LiveWorker, EndOfInputWithoutRequest) {
  // No input is written, so the worker meets the end of its input before any request.
  auto r = run_program(kBinary, {kBinary, "--quarvel-worker"});
  // It reports the missing request on standard output, exits 1 and writes nothing to standard
  // error.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, R"({"type":"finished","error":"Brak żądania","cancelled":false})"
                   "\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace quarvel::testing
