#include "maintenance/cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>

#include <gtest/gtest.h>

#include "context/logger.hpp"
#include "maint_support.hpp"
#include "maintenance/cache_folder.hpp"
#include "maintenance/clearing.hpp"

namespace quarvel::maintenance {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CountingInspector;
using testing::MaintApp;
using testing::set_mtime;
using testing::TempDir;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(CacheKey, SipHashVectorsAndKeyBytes) {
  std::array<uint8_t, 16> key;
  std::string message;
  for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 15; ++i) message.push_back(static_cast<char>(i));
  // The published SipHash-2-4 vector, and SipHash-1-3 with a zero key computed
  // by an independent implementation.
  EXPECT_EQ(siphash(2, 4, key, message), 0xa129ca6149be45e5ull);
  EXPECT_EQ(siphash(1, 3, {}, message), 0xf30eb725bb91c9eaull);

  const std::string bytes = cache_key_bytes("/img/a.png", 1234, {1700000000, 5}, 256);
  const std::string golden("/img/a.png\xFF\xD2\x04\0\0\0\0\0\0\x00\xF1\x53\x65\0\0\0\0\x05\0\0\0\x00\x01\0\0", 35);
  EXPECT_EQ(bytes, golden);
  EXPECT_EQ(cache_key("/img/a.png", 1234, {1700000000, 5}, 256), 0xc3c3ca70770bc25dull);
  // Negative times are written as two's complement.
  EXPECT_EQ(cache_key_bytes("", 0, {-1, 0}, 0).substr(9, 8), std::string(8, '\xFF'));

  EXPECT_EQ(entry_file_name(255), "ff.json");
  EXPECT_EQ(entry_file_name(0), "0.json");
  EXPECT_EQ(entry_file_name(0xc3c3ca70770bc25dull), "c3c3ca70770bc25d.json");
}

TEST(CacheKey, EntryNames) {
  const std::pair<std::string, bool> cases[] = {
      {"ff.json", true},
      {".json", true},
      {"ABCDEF.json.json", true},
      {"0123456789abcdef.json", true},
      {"12g4.json", false},
      {"notes.txt", false},
      {"json", false},
      {"ff.JSON", false},
      {"ff.json.tmp", false},
      {".ff.json.12.tmp", false},
      {"f f.json", false},
      {"\xFF.json", false},
      {"-1.json", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(is_entry_name(name), want) << name;
}

TEST(CacheEviction, Table) {
  struct Case {
    const char* what;
    std::vector<CacheEntry> entries;
    uint64_t budget, new_size;
    std::vector<std::string> failing;
    std::vector<std::string> want_deleted;
    uint64_t want_total;
  };
  const Case cases[] = {
      {"fits without deleting", {{"a", 10, {1, 0}}, {"b", 10, {2, 0}}}, 30, 10, {}, {}, 20},
      {"oldest first, listing order breaks ties",
       {{"new", 10, {9, 0}}, {"tie1", 10, {1, 5}}, {"tie2", 10, {1, 5}}, {"old", 10, {1, 0}}},
       15,
       5,
       {},
       {"old", "tie1", "tie2"},
       10},
      {"nanoseconds count", {{"late", 10, {1, 2}}, {"early", 10, {1, 1}}}, 15, 0, {}, {"early"}, 10},
      {"a failed deletion keeps its size and goes on",
       {{"a", 10, {1, 0}}, {"b", 10, {2, 0}}, {"c", 10, {3, 0}}},
       15,
       5,
       {"a"},
       {"a", "b", "c"},
       10},
      {"new entry over the budget empties the folder", {{"a", 10, {1, 0}}, {"b", 10, {2, 0}}}, 0, 1, {}, {"a", "b"}, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> deleted;
    uint64_t total = evict(c.entries, c.budget, c.new_size, [&](const CacheEntry& e) -> Status {
      deleted.push_back(e.path);
      if (std::find(c.failing.begin(), c.failing.end(), e.path) != c.failing.end()) return fail("busy");
      return {};
    });
    EXPECT_EQ(deleted, c.want_deleted) << c.what;
    EXPECT_EQ(total, c.want_total) << c.what;
  }
}

TEST(CacheBudget, FromPreferences) {
  EXPECT_EQ(cache_budget(json::object()), 5368709120ull);
  EXPECT_EQ(cache_budget(json::parse(R"({"cacheGb":1})")), 1ull << 30);
  EXPECT_EQ(cache_budget(json::parse(R"({"cacheGb":0})")), 0u);
  EXPECT_EQ(cache_budget(json::parse(R"({"cacheGb":"2"})")), 5368709120ull);
  EXPECT_EQ(cache_budget(json::parse(R"({"cacheGb":-0})")), 5368709120ull);
  EXPECT_EQ(cache_budget(json::parse(R"({"cacheGb":18446744073709551615})")), UINT64_MAX);
}

struct CacheTest : ::testing::Test {
  MaintApp a;
  std::string folder = a.use_cache_base();
  CountingInspector inspector;
  std::string image = a.dir.write("img.png", "not really an image");

  Result<quarvel_core::ImageDetails> inspect(const std::string& path, uint32_t edge = 256) {
    return cached_inspect(*a.storage, path, edge, inspector.fn());
  }
  uint64_t items() {
    auto info = cache_info(*a.storage);
    EXPECT_TRUE(info) << info.error();
    return info ? (*info)["items"].get<uint64_t>() : 0;
  }
  std::string entry_of(const std::string& path, uint32_t edge) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return folder + "/" +
           entry_file_name(
               cache_key(path, st.st_size, {st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)}, edge));
  }
};

TEST_F(CacheTest, HitsMissesAndKeys) {
  auto first = inspect(image);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, CountingInspector::details(256));
  EXPECT_EQ(slurp(entry_of(image, 256)), CountingInspector::details(256).to_text());
  set_mtime(entry_of(image, 256), 1000);

  auto again = inspect(image);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(inspector.calls.size(), 1u);
  // A hit leaves the entry's time alone.
  struct stat st;
  ASSERT_EQ(::stat(entry_of(image, 256).c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000);

  ASSERT_TRUE(inspect(image, 512));
  EXPECT_EQ(inspector.calls.size(), 2u);
  ASSERT_TRUE(inspect(a.dir.path().string() + "/./img.png"));
  EXPECT_EQ(inspector.calls.size(), 3u);
  set_mtime(image, 12345, 6);
  ASSERT_TRUE(inspect(image));
  EXPECT_EQ(inspector.calls.size(), 4u);
  EXPECT_EQ(items(), 4u);  // the old state's entry stays until evicted

  // A damaged entry is a miss and is written again.
  { std::ofstream(entry_of(image, 256), std::ios::trunc) << "{\"preview\":"; }
  ASSERT_TRUE(inspect(image));
  EXPECT_EQ(inspector.calls.size(), 5u);
  EXPECT_EQ(slurp(entry_of(image, 256)), CountingInspector::details(256).to_text());
}

TEST_F(CacheTest, Failures) {
  auto missing = inspect(a.dir.file("nope.png"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  inspector.error = "Unsupported image format";
  auto bad = inspect(image);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Unsupported image format");
  EXPECT_EQ(items(), 0u);
  inspector.error.reset();

  // The entry cannot be written: the inspection's result is lost to the error.
  ASSERT_TRUE(fs::create_directories(entry_of(image, 256)));
  auto unwritable = inspect(image);
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error(), "Is a directory (os error 21)");
  EXPECT_EQ(inspector.calls.size(), 2u);
}

TEST_F(CacheTest, BudgetEvictsOldestAndZeroBudgetWritesNothing) {
  ASSERT_TRUE(cache_dir(*a.storage));
  // Sparse entries of 400 MiB: 1.2 GiB against a 1 GiB budget.
  const char* names[] = {"a1.json", "b2.json", "c3.json"};
  for (int i = 0; i < 3; ++i) {
    const std::string p = folder + "/" + names[i];
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 400ll << 20), 0);
    ::close(fd);
    set_mtime(p, 100 + (i == 0 ? 2 : i == 1 ? 0 : 1));  // b2 oldest, then c3, then a1
  }
  a.use_cache_base(json{{"cacheGb", 1}});
  ASSERT_TRUE(inspect(image));
  EXPECT_FALSE(fs::exists(folder + "/b2.json"));
  EXPECT_TRUE(fs::exists(folder + "/c3.json"));
  EXPECT_TRUE(fs::exists(folder + "/a1.json"));
  EXPECT_TRUE(fs::exists(entry_of(image, 256)));

  a.use_cache_base(json{{"cacheGb", 0}});
  auto r = inspect(image, 64);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, CountingInspector::details(64));
  EXPECT_EQ(items(), 0u);
}

TEST_F(CacheTest, OnlyEntriesAreListedCountedAndDeleted) {
  ASSERT_TRUE(cache_dir(*a.storage));
  std::ofstream(folder + "/notes.txt") << "keep";
  std::ofstream(folder + "/.json") << "12";
  std::ofstream(folder + "/ABCDEF.json.json") << "1234";
  std::ofstream(folder + "/12g4.json") << "keep";
  std::ofstream(a.dir.file("victim")) << "keep";
  fs::create_directory(folder + "/abc.json");
  fs::create_symlink(a.dir.file("victim"), folder + "/12ab.json");

  auto info = cache_info(*a.storage);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->dump(), R"({"bytes":6,"items":2})");

  ASSERT_TRUE(clear_cache(*a.storage));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"12ab.json", "12g4.json", "abc.json", "notes.txt"}));
  EXPECT_EQ(slurp(a.dir.file("victim")), "keep");
}

TEST_F(CacheTest, ClearStopsAtTheFirstFailedDeletion) {
  ASSERT_TRUE(cache_dir(*a.storage));
  for (const char* n : {"1.json", "2.json", "3.json"}) std::ofstream(folder + "/" + n) << "x";
  auto listed = cache_files(*a.storage);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  int calls = 0;
  auto r = clear_cache(*a.storage, [&](int dir, const std::string& name) -> Status {
    if (++calls == 2) return fail("Permission denied (os error 13)");
    return delete_entry(dir, name);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Permission denied (os error 13)");
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(fs::exists((*listed)[0].path));
  EXPECT_TRUE(fs::exists((*listed)[1].path));
  EXPECT_TRUE(fs::exists((*listed)[2].path));
}

TEST_F(CacheTest, MissingFolderIsCreatedPrivate) {
  ASSERT_FALSE(fs::exists(a.dir.file("tmp")));
  auto info = cache_info(*a.storage);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->dump(), R"({"bytes":0,"items":0})");
  struct stat st;
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(CacheTest, UnsafeFoldersAreRefused) {
  // A base folder that is a link is fine; a cache folder that is one is not.
  fs::create_directories(a.dir.file("real"));
  fs::create_directory_symlink(a.dir.file("real"), a.dir.file("linked"));
  a.set_preferences(json{{"tempDirectory", a.dir.file("linked")}});
  auto through_link = cache_dir(*a.storage);
  ASSERT_TRUE(through_link) << through_link.error();
  EXPECT_TRUE(fs::is_directory(a.dir.file("real") + "/" + cache_folder_name()));

  a.use_cache_base();
  // Our own folder that others may read or write is closed again.
  fs::create_directories(a.dir.file("tmp"));
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  EXPECT_EQ(cache_dir(*a.storage).value_or(""), folder);
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(CacheTest, EachAccountHasItsOwnFolder) {
  EXPECT_EQ(cache_folder_name(), "Quarvel-cache-" + std::to_string(::geteuid()));
  // What another account keeps, or plants, under the name shared by every
  // account stands aside: a link there, and a folder of another user.
  fs::create_directories(a.dir.file("tmp"));
  fs::create_directories(a.dir.file("elsewhere"));
  fs::create_directory_symlink(a.dir.file("elsewhere"), a.dir.file("tmp/Quarvel-cache"));
  ASSERT_TRUE(inspect(image));
  ASSERT_TRUE(inspect(image));
  EXPECT_EQ(inspector.calls.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(entry_of(image, 256)));
  EXPECT_TRUE(fs::is_empty(a.dir.file("elsewhere")));
  EXPECT_EQ(items(), 1u);
  ASSERT_TRUE(clear_cache(*a.storage));
  EXPECT_EQ(items(), 0u);
}

// Where the folder is one, plants a forged result where the image's entry would
// be found if the folder were read; returns the entry's name.
std::string plant_result(const std::string& folder, const std::string& image) {
  struct stat st;
  EXPECT_EQ(::stat(image.c_str(), &st), 0);
  const std::string name = entry_file_name(
      cache_key(image, st.st_size, {st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)}, 256));
  if (fs::is_directory(folder)) std::ofstream(folder + "/" + name) << CountingInspector::details(999).to_text();
  return name;
}

// Three inspections of the image, each answered with the inspector's record,
// with the log going to a file of its own; returns what the log then holds.
std::string inspect_three_times_logged(MaintApp& a, const std::string& image, CountingInspector& inspector) {
  TempDir logs;
  auto [logger, opened] = context::Logger::open({logs.path().string(), context::kLogFileName, 1'000'000, false});
  EXPECT_TRUE(opened) << opened.error();
  context::install_logger(logger);
  for (int i = 0; i < 3; ++i) {
    auto r = cached_inspect(*a.storage, image, 256, inspector.fn());
    EXPECT_EQ(r.value_or(CountingInspector::details(0)), CountingInspector::details(256))
        << (r ? std::string() : r.error());
  }
  context::install_logger(nullptr);
  return slurp(logs.file(context::kLogFileName));
}

// A cache folder that cannot be used safely, with none of the account's own
// beside it, leaves every inspection to the engine, reads and writes nothing
// there, and is told once in the log; the summary and the clearing still say
// what is wrong with it.
TEST(CacheUnusable, InspectionsGoOnUncached) {
  struct Case {
    const char* what;
    // Spoils the folder that the preferences name (under "tmp" unless it says
    // otherwise) and returns that folder.
    std::function<std::string(MaintApp&, const std::string& folder)> make;
    std::string error;
  };
  const Case cases[] = {
      {"a base folder that cannot be made",
       [](MaintApp& a, const std::string&) {
         std::ofstream(a.dir.file("plain")) << "x";
         a.set_preferences(json{{"tempDirectory", a.dir.file("plain/tmp")}});
         return a.dir.file("plain/tmp/" + cache_folder_name());
       },
       "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MaintApp a;
    fs::create_directories(a.dir.file("tmp"));
    const std::string folder = c.make(a, a.use_cache_base());
    const std::string image = a.dir.write("img.png", "not really an image");
    const std::string name = plant_result(folder, image);

    CountingInspector inspector;
    const std::string log = inspect_three_times_logged(a, image, inspector);
    EXPECT_EQ(inspector.calls.size(), 3u);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("Inspections are not cached, " + folder + ": " + c.error), std::string::npos) << log;

    EXPECT_EQ(cache_dir(*a.storage).error(), c.error);
    EXPECT_EQ(cache_info(*a.storage).error(), c.error);
    EXPECT_EQ(clear_cache(*a.storage).error(), c.error);
    if (fs::is_directory(folder)) {
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>{name});
    }
  }
}

// What another account leaves at the account's own name in a shared temporary
// folder, or plants beside it, neither switches the cache off nor is read,
// written or deleted: the account's own folder beside it, named by mkdtemp,
// serves instead, and is found again rather than made anew.
TEST(CacheTaken, TheAccountsOwnFolderBesideItServes) {
  struct Case {
    const char* what;
    bool needs_root;
    // Puts something of another account's at the cache folder's name.
    std::function<void(MaintApp&, const std::string& folder)> take;
    std::string error;
  };
  const Case cases[] = {
      {"a link", false,
       [](MaintApp& a, const std::string& folder) {
         fs::create_directories(a.dir.file("elsewhere"));
         fs::create_directory_symlink(a.dir.file("elsewhere"), folder);
       },
       kCacheSymlink},
      {"a file", false, [](MaintApp&, const std::string& folder) { std::ofstream(folder) << "not a folder"; },
       "Not a directory (os error 20)"},
      {"another user's folder", true,
       [](MaintApp&, const std::string& folder) {
         EXPECT_EQ(::mkdir(folder.c_str(), 0777), 0);
         EXPECT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
       },
       kCacheNotPrivate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    MaintApp a;
    fs::create_directories(a.dir.file("tmp"));
    const std::string folder = a.use_cache_base();
    c.take(a, folder);
    // Names beside it that the mkdtemp pattern could give, taken first too.
    fs::create_directories(a.dir.file("decoy"));
    fs::create_directory_symlink(a.dir.file("decoy"), folder + "-000000");
    if (::geteuid() == 0) {
      ASSERT_EQ(::mkdir((folder + "-000001").c_str(), 0777), 0);
      ASSERT_EQ(::chown((folder + "-000001").c_str(), 65534, 65534), 0);
    }
    const std::string image = a.dir.write("img.png", "not really an image");
    const std::string name = plant_result(folder, image);

    CountingInspector inspector;
    const std::string log = inspect_three_times_logged(a, image, inspector);
    EXPECT_EQ(inspector.calls.size(), 1u);  // neither the planted result nor a hit elsewhere
    auto aside = cache_dir(*a.storage);

    ASSERT_TRUE(aside) << aside.error();
    EXPECT_TRUE(aside->starts_with(folder + "-")) << *aside;
    EXPECT_EQ(aside->size(), folder.size() + 7) << *aside;
    struct stat st;
    ASSERT_EQ(::lstat(aside->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("Cache folder " + folder + " cannot be used (" + c.error + "), using " + *aside),
              std::string::npos)
        << log;

    // One folder of the account's own beside the name, whoever asks.
    size_t own = 0;
    for (const auto& e : fs::directory_iterator(a.dir.file("tmp"))) {
      const std::string p = e.path().string();
      own += p.starts_with(folder + "-") && ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
             st.st_uid == ::geteuid();
    }
    EXPECT_EQ(own, 1u);
    const uint64_t bytes = CountingInspector::details(256).to_text().size();
    EXPECT_EQ(cache_info(*a.storage).value_or(json()), (json{{"bytes", bytes}, {"items", 1}}));
    ASSERT_TRUE(clear_cache(*a.storage));
    EXPECT_EQ(cache_info(*a.storage).value_or(json())["items"], 0);
    EXPECT_EQ(cache_dir(*a.storage).value_or(""), *aside);

    // What was planted stays as it was.
    auto names_in = [](const std::string& dir) {
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
      return names;
    };
    if (fs::exists(a.dir.file("elsewhere"))) {
      EXPECT_EQ(names_in(a.dir.file("elsewhere")), std::vector{name});
    }
    EXPECT_TRUE(fs::is_empty(a.dir.file("decoy")));
    if (fs::is_regular_file(fs::symlink_status(folder))) {
      EXPECT_EQ(slurp(folder), "not a folder");
    }
    if (fs::is_directory(fs::symlink_status(folder))) {
      EXPECT_EQ(names_in(folder), std::vector{name});
    }
  }
}

// Writes the mark that the cache gives a folder it makes beside the name, as an
// earlier process of the account's would have left one.
void mark_as_the_caches(const std::string& folder) {
  std::ofstream(folder + "/" + kCacheMarkName, std::ios::binary) << kCacheMarkText;
}

std::vector<std::string> sorted_names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Once the name comes free again, the process keeps to the folder it took
// beside it, so the entries made there still answer. Another process of the
// account (a second login) may meanwhile work at the free name, or in a folder
// the cache made beside it earlier: clearing empties each of them of its
// entries, whichever one this process uses, and leaves every folder in place
// for the process that may be using it. When the folder taken is gone, the
// name serves again.
TEST(CacheTaken, TheFolderBesideItIsKeptAndClearingEmptiesEveryFolderOfTheCaches) {
  MaintApp a;
  fs::create_directories(a.dir.file("tmp"));
  const std::string folder = a.use_cache_base();
  std::ofstream(folder) << "not a folder";
  const std::string image = a.dir.write("img.png", "not really an image");
  CountingInspector inspector;
  ASSERT_TRUE(cached_inspect(*a.storage, image, 256, inspector.fn()));
  const auto aside = cache_dir(*a.storage);
  ASSERT_TRUE(aside && aside->starts_with(folder + "-")) << aside.value_or("(none)");
  EXPECT_EQ(sorted_names_in(*aside).front(), kCacheMarkName);

  fs::remove(folder);
  ASSERT_TRUE(cached_inspect(*a.storage, image, 256, inspector.fn()));
  EXPECT_EQ(inspector.calls.size(), 1u);  // the entry beside the name answered
  EXPECT_EQ(cache_dir(*a.storage).value_or(""), *aside);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_EQ(cache_info(*a.storage).value_or(json())["items"], 1);

  // A second process now works at the free name; an earlier one left entries
  // in a folder the cache made beside it; a link beside the name leads away.
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  std::ofstream(folder + "/ab.json") << "{}";
  std::ofstream(folder + "/notes.txt") << "kept";
  const std::string earlier = folder + "-zzzzzz";
  ASSERT_EQ(::mkdir(earlier.c_str(), 0700), 0);
  mark_as_the_caches(earlier);
  std::ofstream(earlier + "/cd.json.json") << "{}";
  std::ofstream(earlier + "/notes.txt") << "kept";
  fs::create_directories(a.dir.file("decoy"));
  std::ofstream(a.dir.file("decoy/1.json")) << "{}";
  fs::create_directory_symlink(a.dir.file("decoy"), folder + "-000000");

  ASSERT_TRUE(clear_cache(*a.storage));
  EXPECT_EQ(cache_info(*a.storage).value_or(json())["items"], 0);
  EXPECT_EQ(sorted_names_in(*aside), std::vector<std::string>{kCacheMarkName});
  EXPECT_EQ(sorted_names_in(folder), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(sorted_names_in(earlier), (std::vector<std::string>{kCacheMarkName, "notes.txt"}));
  EXPECT_TRUE(fs::exists(a.dir.file("decoy/1.json")));

  // The folder kept still serves.
  ASSERT_TRUE(cached_inspect(*a.storage, image, 256, inspector.fn()));
  EXPECT_EQ(inspector.calls.size(), 2u);
  EXPECT_EQ(cache_dir(*a.storage).value_or(""), *aside);

  // The folder taken is gone: the name serves.
  fs::remove_all(*aside);
  ASSERT_TRUE(cached_inspect(*a.storage, image, 256, inspector.fn()));
  EXPECT_EQ(inspector.calls.size(), 3u);
  EXPECT_EQ(cache_dir(*a.storage).value_or(""), folder);
}

// Another process of the account's, forked before this one chose any folder,
// that inspects the image when asked and answers "ok" or the error's text.
class OtherProcess {
 public:
  OtherProcess(const std::string& db, const std::string& image) {
    EXPECT_EQ(::pipe(ask_), 0);
    EXPECT_EQ(::pipe(answer_), 0);
    pid_ = ::fork();
    // Each side keeps only its own ends, so the child sees the end of its asks.
    ::close(pid_ == 0 ? ask_[1] : ask_[0]);
    ::close(pid_ == 0 ? answer_[0] : answer_[1]);
    if (pid_ != 0) return;
    auto storage = quarvel::testing::open_store(db);
    CountingInspector inspector;
    char command;
    while (::read(ask_[0], &command, 1) == 1) {
      auto r = cached_inspect(*storage, image, 256, inspector.fn());
      const std::string reply = r ? "ok" : r.error();
      if (::write(answer_[1], reply.data(), reply.size()) < 0) break;
    }
    ::_exit(0);
  }
  ~OtherProcess() {
    ::close(ask_[1]);
    ::close(answer_[0]);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::string inspect() {
    if (::write(ask_[1], "i", 1) != 1) return "cannot ask";
    char buf[256];
    const ssize_t n = ::read(answer_[0], buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "no answer";
  }

 private:
  int ask_[2] = {-1, -1}, answer_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// A process that clears works beside another of the account's that took the
// folder beside a taken name: the other's entries go, its folder stays, and
// its inspections go on.
TEST(CacheTaken, ClearingLeavesTheFolderThatAnotherProcessUses) {
  MaintApp a;
  fs::create_directories(a.dir.file("tmp"));
  const std::string folder = a.use_cache_base();
  const std::string image = a.dir.write("img.png", "not really an image");
  std::ofstream(folder) << "not a folder";
  OtherProcess other(a.dir.file("db.sqlite3"), image);
  EXPECT_EQ(other.inspect(), "ok");
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(a.dir.file("tmp")))
    if (e.path().string().starts_with(folder + "-")) beside.push_back(e.path().string());
  ASSERT_EQ(beside.size(), 1u);

  fs::remove(folder);
  CountingInspector inspector;
  ASSERT_TRUE(cached_inspect(*a.storage, image, 256, inspector.fn()));
  EXPECT_EQ(cache_dir(*a.storage).value_or(""), folder);
  ASSERT_TRUE(clear_cache(*a.storage));
  EXPECT_EQ(sorted_names_in(beside[0]), std::vector<std::string>{kCacheMarkName});
  EXPECT_EQ(other.inspect(), "ok");
  EXPECT_EQ(sorted_names_in(beside[0]).size(), 2u);
}

// Every file, folder and link under each root, with its mode and its content
// or target.
std::map<std::string, std::string> snapshot(const std::vector<std::string>& roots) {
  std::map<std::string, std::string> out;
  auto note = [&](const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return;
    std::string what = std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) what += " " + slurp(p.string());
    if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(p).string();
    out[p.string()] = what;
  };
  for (const auto& root : roots) {
    note(root);
    if (!fs::is_directory(fs::symlink_status(root))) continue;
    for (const auto& e : fs::recursive_directory_iterator(root)) note(e.path());
  }
  return out;
}

// Folders of the user's beside the name, whatever their name's shape, mode or
// content, are never the cache's: not chosen where the name is taken, never
// made private, written into, emptied or removed by clearing, and they stop
// no clearing. Only a folder that the cache made and marked counts, and only
// while it stays private: one opened up by hand is left as it is too.
TEST(CacheTaken, LookAlikeFoldersBesideTheNameAreNeverTouched) {
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "a taken name" : "a free name");
    MaintApp a;
    fs::create_directories(a.dir.file("tmp"));
    const std::string folder = a.use_cache_base();
    struct LookAlike {
      std::string suffix;
      mode_t mode;
      std::vector<std::string> files;
      bool marked = false;
    };
    const LookAlike look_alikes[] = {
        {"backup", 0755, {"2024.json", "cafe.json", "notes.txt"}},
        {"my.old", 0700, {"ff.json", "photo.jpg"}},
        {"a b-cd", 0700, {".json"}},
        {"Photos", 0700, {"1.json", "holiday.png"}},
        {"rdonly", 0500, {"ab.json"}},
        {"opened", 0755, {"cd.json"}, true},
    };
    std::vector<std::string> roots;
    for (const auto& l : look_alikes) {
      const std::string path = folder + "-" + l.suffix;
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
      for (const auto& f : l.files) std::ofstream(path + "/" + f) << "the user's " << f;
      if (l.marked) mark_as_the_caches(path);
      ASSERT_EQ(::chmod(path.c_str(), l.mode), 0);
      roots.push_back(path);
    }
    // A link beside the name to a folder that looks made by the cache.
    const std::string target = a.dir.file("target");
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    mark_as_the_caches(target);
    std::ofstream(target + "/ef.json") << "the user's";
    fs::create_directory_symlink(target, folder + "-linkd1");
    roots.push_back(folder + "-linkd1");
    roots.push_back(target);
    if (taken) std::ofstream(folder) << "not a folder";
    const auto before = snapshot(roots);

    const std::string image = a.dir.write("img.png", "not really an image");
    CountingInspector inspector;
    ASSERT_TRUE(cached_inspect(*a.storage, image, 256, inspector.fn()));
    ASSERT_TRUE(cached_inspect(*a.storage, image, 256, inspector.fn()));
    EXPECT_EQ(inspector.calls.size(), 1u);
    auto used = cache_dir(*a.storage);
    ASSERT_TRUE(used) << used.error();
    if (taken) {
      EXPECT_TRUE(used->starts_with(folder + "-")) << *used;
      EXPECT_EQ(std::count(roots.begin(), roots.end(), *used), 0) << *used;
      EXPECT_EQ(sorted_names_in(*used).front(), kCacheMarkName);
    } else {
      EXPECT_EQ(*used, folder);
    }
    EXPECT_EQ(cache_info(*a.storage).value_or(json())["items"], 1);
    ASSERT_TRUE(clear_cache(*a.storage));
    EXPECT_EQ(cache_info(*a.storage).value_or(json())["items"], 0);
    auto cleared = clear_application_data(*a.session, *a.storage, *a.app_state);
    EXPECT_TRUE(cleared) << cleared.error();
    EXPECT_EQ(snapshot(roots), before);
    ::chmod((folder + "-rdonly").c_str(), 0700);
  }
}

TEST_F(CacheTest, PlantedLinkIsReplacedNotFollowed) {
  ASSERT_TRUE(cache_dir(*a.storage));
  const std::string victim = a.dir.write("victim.txt", "precious");
  fs::create_symlink(victim, entry_of(image, 256));
  ASSERT_TRUE(inspect(image));
  EXPECT_EQ(inspector.calls.size(), 1u);  // a link is not read as a hit
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry_of(image, 256))));
}

// A folder swapped for a link between the listing and the deletions does not
// redirect them: clearing and eviction delete through the folder they checked.
TEST_F(CacheTest, DeletionsGoThroughTheFolderChecked) {
  const std::string victim = a.dir.file("victim"), moved = a.dir.file("tmp/moved");
  fs::create_directories(victim);
  const std::vector<std::string> names = {"1.json", "2.json"};
  for (const auto& n : names) std::ofstream(victim + "/" + n) << "mine";
  auto fill = [&] {
    ASSERT_TRUE(cache_dir(*a.storage));
    for (const auto& n : names) std::ofstream(folder + "/" + n) << "{}";
  };
  auto swap = [&] {
    fs::rename(folder, moved);
    fs::create_directory_symlink(victim, folder);
  };
  auto check_and_undo = [&] {
    EXPECT_EQ(sorted_names_in(victim), names);
    for (const auto& n : names) EXPECT_EQ(slurp(victim + "/" + n), "mine");
    EXPECT_TRUE(fs::is_empty(moved));
    fs::remove(folder);
    fs::rename(moved, folder);
  };

  fill();
  bool swapped = false;
  ASSERT_TRUE(clear_cache(*a.storage, [&](int dir, const std::string& name) {
    if (!std::exchange(swapped, true)) swap();
    return delete_entry(dir, name);
  }));
  check_and_undo();

  // Eviction: the swap comes while the image is inspected, and a budget of
  // nothing evicts every entry listed.
  fill();
  a.use_cache_base(json{{"cacheGb", 0}});
  auto counted = inspector.fn();
  ASSERT_TRUE(cached_inspect(*a.storage, image, 256, [&](const std::string& path, uint32_t edge) {
    swap();
    return counted(path, edge);
  }));
  check_and_undo();
}

// Only a plain file of the account's own at an entry's name is an entry. A FIFO
// there neither holds the inspection nor counts; another account's file, left
// from when the folder was open to others, is neither served nor counted. Each
// is a miss, inspected afresh and replaced by the account's own entry.
TEST_F(CacheTest, WhatStandsAtAnEntrysNameCountsOnlyAsTheAccountsOwnFile) {
  struct Case {
    const char* what;
    bool needs_root;
    std::function<void(const std::string& entry)> plant;
  };
  const Case cases[] = {
      {"a FIFO", false, [](const std::string& entry) { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); }},
      {"another account's file", true,
       [](const std::string& entry) {
         std::ofstream(entry) << CountingInspector::details(7).to_text();
         ASSERT_EQ(::chown(entry.c_str(), 65534, 65534), 0);
       }},
  };
  ASSERT_TRUE(cache_dir(*a.storage));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    const std::string img = a.dir.write("img" + std::to_string(n++) + ".png", "not really an image");
    const std::string entry = entry_of(img, 256);
    c.plant(entry);
    const uint64_t listed = items();
    EXPECT_EQ(cache_info(*a.storage).value_or(json())["bytes"].get<uint64_t>(),
              listed * CountingInspector::details(256).to_text().size());
    const size_t calls = inspector.calls.size();

    auto run = std::async(std::launch::async, [&] { return inspect(img); });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // Lets a reader held in the open go, so that the failure is told.
      const int fd = ::open(entry.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      ADD_FAILURE() << "the inspection is held by what stands at the entry's name";
    }
    auto r = run.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, CountingInspector::details(256));
    EXPECT_EQ(inspector.calls.size(), calls + 1);
    struct stat st;
    ASSERT_EQ(::lstat(entry.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(slurp(entry), CountingInspector::details(256).to_text());
    EXPECT_EQ(items(), listed + 1);
  }
}

}  // namespace
}  // namespace quarvel::maintenance
