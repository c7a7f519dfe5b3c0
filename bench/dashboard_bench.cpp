// bench-deps: quarvel_storage
// The history dashboard over a large history: 10,000 jobs with 20 files each,
// the wait the History page has before it can show anything. A plain program:
//   dashboard_bench [jobs] [files-per-job]
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "quarvel/base/json.hpp"
#include "quarvel/base/time.hpp"
#include "storage/sqlite.hpp"
#include "storage/storage.hpp"

using namespace quarvel;
using Json = nlohmann::json;

namespace {

// Ends the program with status 1, printing which step failed.
void check(const Status& s, const char* what) {
  if (!s) {
    std::fprintf(stderr, "%s: %s\n", what, s.error().c_str());
    std::exit(1);
  }
}

// Rows as the store writes them, inserted in one transaction so that building
// the history takes seconds rather than one synced commit per job.
void fill(const std::string& path, int jobs, int files) {
  // Opens an existing file, so the schema must already be there; main creates it with open_inner
  // before calling this.
  auto db = sqlite::Db::open(path, SQLITE_OPEN_READWRITE);
  check(db ? Status{} : fail(db.error()), "open");
  check(db->exec("BEGIN"), "begin");
  // Both statements are prepared once and reset before each row.
  auto job = db->prepare(
      "INSERT INTO jobs(id,created_at,status,pipeline,title,notes,finished_at) VALUES(?1,?2,?3,?4,?5,'',?6)");
  // Five values in the files table's column order.
  auto file = db->prepare("INSERT INTO files VALUES(?1,?2,?3,?4,?5)");
  // The presets cycle by j % 4, one of them with an empty name.
  const char* presets[] = {"Sklep", "Blog", "", "Miniatury"};
  const char* formats[] = {"webp", "jpeg", "png"};
  auto now = std::chrono::system_clock::now();
  for (int j = 1; j <= jobs; ++j) {
    Json pipeline = {{"format", formats[j % 3]},
                     {"presetName", presets[j % 4]},
                     {"quality", 80},
                     {"output", "/home/user/out"},
                     {"maxWidth", 1920},
                     {"maxHeight", 1080},
                     {"watermarkScale", 0.15000000596046448}};
    job->reset();
    check(job->bind(1, int64_t{j}), "bind");
    // One job every 53 minutes, newest last: the history of a busy year.
    auto created = now - std::chrono::minutes(53) * (jobs - j);
    check(job->bind(2, utc_timestamp(created)), "bind");
    // Every 17th job failed: 588 of 10,000.
    check(job->bind(3, j % 17 == 0 ? "error" : "completed"), "bind");
    check(job->bind(4, json::dump(pipeline)), "bind");
    check(job->bind(5, "Zadanie " + std::to_string(j)), "bind");
    // Each job finishes 20 to 119 seconds after it was created.
    check(job->bind(6, utc_timestamp(created + std::chrono::seconds(20 + j % 100))), "bind");
    check(job->run(), "job");
    for (int f = 0; f < files; ++f) {
      std::string in = "/home/user/photos/" + std::to_string(j) + "/IMG_" + std::to_string(1000 + f) + ".jpg";
      std::string out = "/home/user/out/IMG_" + std::to_string(1000 + f) + ".webp";
      // About one file in 23 failed, with the pattern shifting from job to job.
      bool failed = (j * 31 + f) % 23 == 0;
      Json original = {{"height", 3000},
                       {"name", "IMG_" + std::to_string(1000 + f) + ".jpg"},
                       {"path", in},
                       {"size", 2000000 + f * 1000},
                       {"width", 4000}};
      // Failed results have a null output and an empty outputs list; done ones name one output
      // file.
      std::string result =
          failed ? R"({"path":")" + in + R"(","output":null,"size":0,"error":"Nieobsługiwany format","outputs":[]})"
                 : R"({"path":")" + in + R"(","output":")" + out + R"(","size":)" + std::to_string(400000 + f * 100) +
                       R"(,"error":null,"outputs":[")" + out + R"("]})";
      file->reset();
      check(file->bind(1, int64_t{j}), "bind");
      check(file->bind(2, in), "bind");
      check(file->bind(3, json::dump(original)), "bind");
      check(file->bind(4, result), "bind");
      check(file->bind(5, failed ? "error" : "done"), "bind");
      check(file->run(), "file");
    }
  }
  check(db->exec("COMMIT"), "commit");
}

// Empty strings and 0 days mean no filter, as the "all jobs" row uses them.
struct Query {
  const char* name;
  std::string search;
  int64_t days;
  std::string preset, status;
};

// Times the first page of 50 rows and returns the middle of the sorted times; runs must be at
// least 1.
double median_ms(Storage& store, const Query& q, int runs, std::string& digest) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = store.history_dashboard(q.search, q.days, q.preset, q.status, 0, 50);
    auto t1 = std::chrono::steady_clock::now();
    check(r ? Status{} : fail(r.error()), q.name);
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    // The first result is kept so the runs with the index can be checked against it.
    if (i == 0) digest = json::dump(*r);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int jobs = argc > 1 ? std::atoi(argv[1]) : 10000;
  int files = argc > 2 ? std::atoi(argv[2]) : 20;
  // mkdtemp fills in the Xs in tmpl itself.
  char tmpl[] = "/tmp/quarvel-dashboard-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string path = std::string(tmpl) + "/" + kDatabaseFileName;

  // This open creates the schema that fill writes into.
  auto first = Storage::open_inner(path, false, {});
  check(first ? Status{} : fail(first.error()), "open");
  auto t0 = std::chrono::steady_clock::now();
  fill(path, jobs, files);
  auto t1 = std::chrono::steady_clock::now();
  std::printf("history: %d jobs x %d files, filled in %.0f ms\n", jobs, files,
              std::chrono::duration<double, std::milli>(t1 - t0).count());
  // Drops the first store so the next open starts from the file.
  first->reset();

  auto store = Storage::open_inner(path, false, {});  // a fresh open, as at start-up
  check(store ? Status{} : fail(store.error()), "reopen");
  Query queries[] = {
      {"all jobs", "", 0, "", ""},
      {"search 'IMG_1005'", "IMG_1005", 0, "", ""},
      {"search 'nothing'", "nothing", 0, "", ""},
      {"preset 'Blog'", "", 0, "Blog", ""},
      {"status 'errors'", "", 0, "", "errors"},
      {"last 30 days", "", 30, "", ""},
  };
  std::vector<double> plain;
  std::vector<std::string> digests;
  for (const auto& q : queries) {
    std::string digest;
    // Five runs per query before the index exists.
    plain.push_back(median_ms(**store, q, 5, digest));
    digests.push_back(std::move(digest));
  }
  // The index a user might reach for (the failed-file filter); kept out of the
  // schema unless it pays, and it must not change a single result.
  {
    auto db = sqlite::Db::open(path, SQLITE_OPEN_READWRITE);
    // The index is made on its own connection, closed at the end of the block; the second pass
    // then times the same queries.
    check(db ? db->exec("CREATE INDEX bench_files_status ON files(job_id,status)") : fail(db.error()), "index");
  }
  std::printf("%-20s %10s %28s %8s\n", "query (50 a page)", "median ms", "with index files(job_id,status)", "result");
  for (size_t i = 0; i < std::size(queries); ++i) {
    std::string digest;
    double ms = median_ms(**store, queries[i], 5, digest);
    std::printf("%-20s %10.1f %28.1f %8s\n", queries[i].name, plain[i], ms,
                digest == digests[i] ? "same" : "DIFFERENT");
  }
  // The all-jobs median spread over every file; 10,000 × 20 gives 200,000 files.
  std::printf("per file of the history: %.2f us\n", plain[0] * 1000.0 / (double(jobs) * files));
  std::error_code ec;
  // With KEEP_DB set the folder stays, so the database can be inspected afterwards.
  if (std::getenv("KEEP_DB"))
    std::printf("kept %s\n", path.c_str());
  else
    std::filesystem::remove_all(tmpl, ec);
  return 0;
}
