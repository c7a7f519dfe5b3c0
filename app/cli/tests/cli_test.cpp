// The command line in-process: its checks in order, and its driving of a worker,
// with stand-in workers where the real one cannot show the case.
#include "cli/cli.hpp"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cli/pipeline_file.hpp"
#include "support.hpp"

namespace quarvel::cli {
namespace {

using testing::TempDir;
using testing::read_file;
using testing::write_file;
using testing::write_png;

const std::string kMinimal =
    R"({"format":"png","quality":80,"maxWidth":4000,"maxHeight":4000,"resize":false,"crop":false,"output":"OUT","workers":0})";

std::string with_output(std::string output) {
  std::string p = kMinimal;
  p.replace(p.find("OUT"), 3, output);
  return p;
}

struct CliRun : ::testing::Test {
  TempDir dir;
  Result<std::string> run_cli(std::vector<std::string> args, std::string* out = nullptr) {
    int fd = ::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Context c;
    c.args = std::move(args);
    std::string data = dir / "data";
    c.env = [data](std::string_view k) -> std::optional<std::string> {
      if (k == "XDG_DATA_HOME") return data;
      return std::nullopt;
    };
    c.out_fd = fd;
    // Never this test program itself: it would run every test again as the worker.
    c.worker = [] { return Result<WorkerCommand>(WorkerCommand{"/bin/sh", {"sh", "-c", "cat >/dev/null"}}); };
    auto s = run(std::move(c));
    ::close(fd);
    if (out) *out = read_file(dir / "stdout");
    if (!s) return fail(s.error());
    return std::string("ok");
  }
};

TEST_F(CliRun, ChecksComeInTheirOrder) {
  write_png(dir / "img.png");
  write_file(dir / "note.txt", "not an image");
  write_file(dir / "good.json", with_output(dir / "out"));
  write_file(dir / "blank-out.json", with_output("   "));
  write_file(dir / "empty-out.json", with_output(""));
  write_file(dir / "bad.json", R"({"format":"png"})");
  write_file(dir / "trailing.json", kMinimal + " x");
  std::string beyond_f32 = with_output(dir / "out");
  beyond_f32.insert(beyond_f32.size() - 1, R"(,"sharpen":1e39)");
  write_file(dir / "beyond-f32.json", beyond_f32);
  // Whitespace pads a valid file to exactly the limit; one byte more is refused.
  std::string exact = with_output(dir / "out");
  exact.resize(kPipelineFileLimit, ' ');
  write_file(dir / "exact.json", exact);
  write_file(dir / "over.json", exact + " ");

  struct Case {
    std::vector<std::string> args;
    std::string error;  // "ok" for success; else a part of the error
  };
  const std::string missing = dir / "missing.json";
  const Case cases[] = {
      {{}, "Missing --pipeline"},
      {{"--input", dir / "img.png"}, "Missing --pipeline"},
      {{"--pipeline", dir / "good.json", "--pipeline"}, "Missing --pipeline"},
      {{"--bogus", "--pipeline", dir / "good.json"}, "Unknown argument: --bogus"},
      {{"--pipeline", missing}, "No such file or directory (os error 2)"},
      {{"--pipeline", dir / "over.json", "--input", dir / "img.png"}, "Pipeline file exceeds 1 MB"},
      {{"--pipeline", "/dev/zero"}, "Pipeline file exceeds 1 MB"},
      {{"--pipeline", dir / "exact.json", "--input", dir / "img.png", "--dry-run"}, "ok"},
      {{"--pipeline", dir / "bad.json"}, "missing field `quality` at line 1 column"},
      {{"--pipeline", dir / "trailing.json"}, "trailing characters at line 1 column"},
      // Refused as it is read, before the database (which cannot be opened
      // here) would record a job that its worker then refuses.
      {{"--pipeline", dir / "beyond-f32.json", "--input", dir / "img.png"},
       "invalid value: floating point `1e39`, expected f32 for field `sharpen` at line 1 column"},
      // The empty output is refused before any input is looked at.
      {{"--pipeline", dir / "empty-out.json", "--input", dir / "nowhere"},
       "Set an explicit output folder in the pipeline"},
      {{"--pipeline", dir / "blank-out.json", "--input", dir / "nowhere"}, "No supported images"},
      {{"--pipeline", dir / "good.json"}, "No supported images"},
      {{"--pipeline", dir / "good.json", "--input", dir / "note.txt", "--dry-run"}, "No supported images"},
      // The data folder is not created: the database cannot be opened.
      {{"--pipeline", dir / "good.json", "--input", dir / "img.png"}, "unable to open database file"},
      {{"--pipeline", missing, "--help"}, "ok"},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += " " + a;
    auto got = run_cli(c.args);
    if (c.error == "ok") {
      EXPECT_TRUE(got.has_value()) << name << " -> " << got.error();
    } else {
      ASSERT_FALSE(got.has_value()) << name;
      EXPECT_NE(got.error().find(c.error), std::string::npos) << name << " -> " << got.error();
    }
  }
}

// The history names the user's files and jobs: a data folder and a database an
// earlier version left readable to all are closed again when a job is recorded.
TEST_F(CliRun, RecordingTightensTheDataFolderAndTheDatabase) {
  write_png(dir / "img.png");
  write_file(dir / "good.json", with_output(dir / "out"));
  const std::string folder = dir / "data/pl.corvantis.quarvel";
  std::filesystem::create_directories(folder);
  // Not a database either, so the run ends once it has tried to open it.
  write_file(folder + "/quarvelon.sqlite3", std::string(4096, 'x'));
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((folder + "/quarvelon.sqlite3").c_str(), 0644), 0);
  auto r = run_cli({"--pipeline", dir / "good.json", "--input", dir / "img.png"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "file is not a database");
  for (const auto& [path, mode] : {std::pair{folder, 0700u}, std::pair{folder + "/quarvelon.sqlite3", 0600u}}) {
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
  }
}

TEST_F(CliRun, HelpPrintsTheUsageLine) {
  std::string out;
  ASSERT_TRUE(run_cli({"--cli", "--help", "--whatever"}, &out).has_value());
  EXPECT_EQ(out, "Quarvel --cli --pipeline pipeline.json --input image-or-folder [--input ...] [--dry-run]\n");
}

// ---- driving stand-in workers

struct Drive : ::testing::Test {
  TempDir dir;
  void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
  std::vector<quarvel_core::ResultEntry> stored;
  Result<std::string> drive(const std::string& script, std::vector<std::string> paths = {"a.png"},
                            Status store_status = {}) {
    auto pipeline = quarvel_core::Pipeline::from_text(with_output("/out"));
    EXPECT_TRUE(pipeline.has_value());
    int fd = ::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    LineOutput out{fd, std::nullopt};
    auto s = drive_worker(
        worker::Request{std::move(paths), *pipeline}, WorkerCommand{"/bin/sh", {"sh", "-c", script}},
        [&](const quarvel_core::ResultEntry& e) {
          stored.push_back(e);
          return store_status;
        },
        out, 42);
    ::close(fd);
    if (!s) return fail(s.error());
    return read_file(dir / "stdout");
  }
};

const std::string kStart =
    R"({"type":"result","entry":{"path":"a.png","output":null,"size":0,"error":null,"outputs":[]}})";
const std::string kFail =
    R"({"type":"result","entry":{"path":"a.png","output":null,"size":0,"error":"bad","outputs":[]}})";
const std::string kOk = R"({"type":"finished","error":null,"cancelled":false})";

const std::string kReadRequest = "exec 3<&0; cat <&3 >/dev/null & ";

std::string emit(std::vector<std::string> lines, int code = 0) {
  // The background cat keeps reading the request, as a worker does. The shell
  // gives a background command /dev/null for its input, so the request's pipe
  // is handed over on another descriptor; otherwise the shell may end before the
  // request is written and the write meets a broken pipe instead.
  return testing::printing_script(lines, kReadRequest, "exit " + std::to_string(code));
}

TEST_F(Drive, OutcomesTable) {
  struct Case {
    std::string name, script, want;  // want: the copied output, or "!" and the error
    size_t stored;
  };
  const Case cases[] = {
      {"clean", emit({kStart, kOk}), kStart + "\n" + kOk + "\n", 1},
      {"crlf lines are copied without the cr", emit({kStart + "\r", kOk}), kStart + "\n" + kOk + "\n", 1},
      {"failed files", emit({kStart, kFail, kOk}), "!1 files failed; inspect history job 42", 2},
      {"finished then a bad exit", emit({kOk}, 3), "!Worker exited without completion", 0},
      {"no finished line", emit({kStart}), "!Worker exited without completion", 1},
      {"nothing at all", emit({}), "!Worker exited without completion", 0},
      {"cancelled wins over an error", emit({R"({"type":"finished","error":"x","cancelled":true})"}), "!Cancelled", 0},
      {"worker error", emit({R"({"type":"finished","error":"Invalid runtime settings","cancelled":false})"}),
       "!Invalid runtime settings", 0},
      {"garbage line", emit({kStart, "oops"}), "!expected", 1},
      {"invalid utf-8 line", kReadRequest + "printf '\\377\\n'", "!stream did not contain valid UTF-8", 0},
  };
  for (const auto& c : cases) {
    stored.clear();
    auto got = drive(c.script);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_NE(got.error().find(c.want.substr(1)), std::string::npos) << c.name << " -> " << got.error();
    } else {
      ASSERT_TRUE(got.has_value()) << c.name << " -> " << got.error();
      EXPECT_EQ(*got, c.want) << c.name;
    }
    EXPECT_EQ(stored.size(), c.stored) << c.name;
  }
}

TEST_F(Drive, StoreFailureEndsTheRunWithItsText) {
  auto got = drive(emit({kStart, kOk}), {"a.png"}, fail("database is locked"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "database is locked");
}

// A worker that ends at once with its own reason (it could not set its priority)
// closes its input while the request is still being written: that reason is what
// the user must see, not the broken pipe.
TEST_F(Drive, WorkerEndingEarlyReportsItsOwnReason) {
  std::vector<std::string> many(20000, std::string(40, 'p'));  // far more than a pipe holds
  auto got = drive(
      R"sh(printf '%s\n' '{"type":"finished","error":"Cannot set processing priority: Permission denied (os error 13)","cancelled":false}'; exit 1)sh",
      many);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Cannot set processing priority: Permission denied (os error 13)");
  // Without a reason the write failure itself is reported.
  got = drive("exit 1", many);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Broken pipe (os error 32)");
}

TEST_F(Drive, StartFailureIsReported) {
  auto pipeline = quarvel_core::Pipeline::from_text(with_output("/out"));
  LineOutput out{1, std::nullopt};
  auto s = drive_worker(
      worker::Request{{"a"}, *pipeline}, WorkerCommand{"/nonexistent/worker", {"w"}},
      [](const quarvel_core::ResultEntry&) { return Status{}; }, out, 1);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quarvel::cli
