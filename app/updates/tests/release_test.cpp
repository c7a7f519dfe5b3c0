/*
 * Table-driven tests for the update check's pure parts: version precedence, RFC 3339 dates read
 * and written back, placeholder filling in endpoint URLs, and reading a release description into
 * an UpdateRecord. They also cover the builder's endpoint and executable checks, download status
 * texts, and how the install target is chosen from the running executable and the APPIMAGE and
 * APPDIR variables. Each case streams its input into the failure message so a failing row names
 * itself.
 */
#include <gtest/gtest.h>

#include "updates/tests/support.hpp"
#include "updates/updater.hpp"

using namespace quarvel;
using namespace quarvel::updates;

namespace {

TEST(Versions, SemanticPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  };
  // "beta.2" precedes "beta.11" because numeric identifiers compare by length first. "alpha.1"
  // precedes "alpha.beta" because numeric sorts first. "0.2.0-beta.1" still beats "0.1.2" because
  // the core parts decide before the pre-release.
  const Case cases[] = {{"0.1.3", "0.1.2", 1},
                        {"0.1.2", "0.1.2", 0},
                        {"0.1.10", "0.1.9", 1},
                        {"1.0.0", "0.99.99", 1},
                        {"0.2.0-beta.1", "0.1.2", 1},
                        {"0.1.2-beta.1", "0.1.2", -1},
                        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
                        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
                        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
                        {"1.0.0-rc.1", "1.0.0-beta.11", 1},
                        {"0.1.3+build.5", "0.1.3", 0},
                        {"v0.1.3", "0.1.2", std::nullopt},
                        {"0.1", "0.1.2", std::nullopt},
                        {"01.1.3", "0.1.2", std::nullopt},
                        {"0.1.3-", "0.1.2", std::nullopt},
                        {"", "0.1.2", std::nullopt},
                        {"0.1.3-a..b", "0.1.2", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(Dates, ReadAndWritten) {
  struct Case {
    const char* in;
    const char* out;
  };
  // 'T' and 't' are both accepted, fractions come back trimmed to at least one digit, and "-00:00"
  // is written as "+00:00:00" because a zero offset has no sign.
  const Case cases[] = {
      {"2025-03-14T09:05:07Z", "2025-03-14 9:05:07.0 +00:00:00"},
      {"2025-03-14T09:05:07.25Z", "2025-03-14 9:05:07.25 +00:00:00"},
      {"2025-03-14T19:05:07.123456789+01:00", "2025-03-14 19:05:07.123456789 +01:00:00"},
      {"2024-02-29t00:00:00.000-05:30", "2024-02-29 0:00:00.0 -05:30:00"},
      {"0001-01-01T00:00:00-00:00", "0001-01-01 0:00:00.0 +00:00:00"},
  };
  for (const auto& c : cases) {
    auto d = parse_rfc3339(c.in);
    ASSERT_TRUE(d) << c.in;
    EXPECT_EQ(date_text(*d), c.out);
  }
  // Refused in order: a date alone, February 29 of 2025, hour 24, a missing offset, a fraction
  // without digits, a one-digit month, and trailing text.
  for (const char* bad : {"2025-03-14", "2025-02-29T00:00:00Z", "2025-03-14T24:00:00Z", "2025-03-14T09:05:07",
                          "2025-03-14T09:05:07.Z", "2025-3-14T09:05:07Z", "2025-03-14T09:05:07Zjunk"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  // Values parse_rfc3339 cannot yield, a negative year, a five-digit year and an offset with
  // seconds, check the writer alone; 45296 s is 12 h 34 min 56 s.
  EXPECT_EQ(date_text({-44, 3, 15, 12, 0, 0, 500000000, -3600}), "-0044-03-15 12:00:00.5 -01:00:00");
  EXPECT_EQ(date_text({12345, 12, 31, 23, 59, 59, 1, 45296}), "12345-12-31 23:59:59.000000001 +12:34:56");
}

TEST(Endpoint, PlaceholdersFilledPlainAndEncoded) {
  EXPECT_EQ(fill_placeholders("https://h/u/{{target}}/{{arch}}/{{current_version}}", "linux", "x86_64", "0.1.2"),
            "https://h/u/linux/x86_64/0.1.2");
  // Literal and percent-encoded placeholders are filled alike, even mixed in one URL.
  EXPECT_EQ(fill_placeholders("https://h/u/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D?v="
                              "{{current_version}}",
                              "linux", "x86_64", "0.1.2"),
            "https://h/u/linux/x86_64/0.1.2?v=0.1.2");
}

TEST(Description, ReadIntoARecord) {
  UpdaterPlugin plugin;
  plugin.current_version = "0.1.2";
  plugin.pubkey = "KEY";
  // The null notes read as absent, the unknown "extra" key is ignored, and the empty
  // "windows-x86_64" entry is never looked at.
  auto r = read_description(
      R"({"version":"0.1.3","notes":null,"extra":1,"platforms":{"linux-x86_64":{"url":"https://Dl.test/p","signature":"SIG"},"windows-x86_64":{}}})",
      plugin);
  // r holds an optional record, so both the Result and the record inside it must be present.
  ASSERT_TRUE(r && *r) << (r ? "none" : r.error());
  EXPECT_EQ((*r)->version, "0.1.3");
  EXPECT_EQ((*r)->current_version, "0.1.2");
  EXPECT_FALSE((*r)->notes);
  EXPECT_FALSE((*r)->date);
  EXPECT_EQ((*r)->download_url, "https://dl.test/p");
  EXPECT_EQ((*r)->signature, "SIG");
  EXPECT_EQ((*r)->pubkey, "KEY");

  // Not newer: nothing offered, whatever else the description holds.
  for (const char* v : {"0.1.2", "0.1.1", "0.1.2-rc.1"}) {
    auto none = read_description(fmt::format(R"({{"version":"{}"}})", v), plugin);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none) << v;
  }

  // Each row gets the shared message: an empty body, a non-object, a numeric or unparsable
  // version, a newer version without platforms, numeric notes, an unreadable pub_date, an entry
  // without a signature, and text after the object.
  const char* bad[] = {
      "",
      "[]",
      "{\"version\":3}",
      R"({"version":"next"})",
      R"({"version":"0.1.3"})",
      R"({"version":"0.1.3","notes":5,"platforms":{"linux-x86_64":{"url":"https://d/p","signature":"S"}}})",
      R"({"version":"0.1.3","pub_date":"yesterday","platforms":{"linux-x86_64":{"url":"https://d/p","signature":"S"}}})",
      R"({"version":"0.1.3","platforms":{"linux-x86_64":{"url":"https://d/p"}}})",
      R"({"version":"0.1.3","platforms":{"linux-x86_64":{"url":"https://d/p","signature":"S"}}} x)"};
  for (const char* b : bad)
    EXPECT_EQ(read_description(b, plugin).error(), "The update endpoint sent a release description that cannot be read")
        << b;
  // Only a missing entry for this platform and a non-https package URL get their own texts.
  EXPECT_EQ(read_description(R"({"version":"0.1.3","platforms":{"windows-x86_64":{}}})", plugin).error(),
            "The update endpoint offers no package for linux-x86_64");
  EXPECT_EQ(read_description(R"({"version":"0.1.3","platforms":{"linux-x86_64":{"url":"http://d/p","signature":"S"}}})",
                             plugin)
                .error(),
            "The update endpoint announced a package address that is not an https URL");
}

TEST(Builder, HttpsEndpointsAndAKnownExecutable) {
  UpdaterPlugin plugin;
  plugin.executable = []() -> Result<std::string> { return std::string("/opt/q"); };
  UpdaterBuilder b(plugin);
  // A list holding any http endpoint is refused, and the builder can then still take an https
  // list. A build with no endpoints, or whose executable lookup fails, returns that error.
  EXPECT_FALSE(b.set_endpoints({"https://a.test/x", "http://a.test/x"}));
  EXPECT_EQ(UpdaterBuilder(plugin).build().error(), "The updater has no update endpoint");
  EXPECT_TRUE(b.set_endpoints({"https://a.test/x"}));
  EXPECT_TRUE(std::move(b).build());

  plugin.executable = []() -> Result<std::string> { return fail("no exe"); };
  UpdaterBuilder c(plugin);
  ASSERT_TRUE(c.set_endpoints({"https://a.test/x"}));
  EXPECT_EQ(std::move(c).build().error(), "no exe");
}

TEST(Download, StatusErrorText) {
  // Registered codes come with their phrase; 306 and the unregistered 419 and 599 come with only
  // their number.
  const std::pair<int, const char*> cases[] = {
      {404, "404 Not Found"},
      {407, "407 Proxy Authentication Required"},
      {418, "418 I'm a teapot"},
      {422, "422 Unprocessable Entity"},
      {425, "425 Too Early"},
      {431, "431 Request Header Fields Too Large"},
      {451, "451 Unavailable For Legal Reasons"},
      {505, "505 HTTP Version Not Supported"},
      {508, "508 Loop Detected"},
      {511, "511 Network Authentication Required"},
      {306, "306"},
      {419, "419"},
      {599, "599"},
  };
  for (const auto& [status, part] : cases)
    EXPECT_EQ(status_error(status), std::string("Download request failed with status: `") + part + "`");
}

}  // namespace

namespace {

TEST(Executable, TheRunningProgramsOwnFile) {
  // Also when started from inside some AppImage: its variables are inherited.
  auto exe = running_executable();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_TRUE(exe->starts_with("/"));
  // The test binary is the running program here, so its path must be absolute and end in its own
  // name.
  EXPECT_TRUE(exe->ends_with("/updates_release_test")) << *exe;
}

// APPIMAGE counts only for an executable inside that AppImage's mount.
TEST(Executable, AnAppImageOnlyFromInsideItsMount) {
  // Two image files, a mount folder, a sibling folder whose name extends the mount's, and a link
  // to the mount. The cases expect the AppImage only when APPIMAGE is an existing file named by an
  // absolute path and the executable lies inside an APPDIR that resolves to a folder other than
  // the root.
  quarvel::testing::TempDir dir;
  const std::string image = dir.write("Quarvel.AppImage", "image");
  const std::string other = dir.write("Other.AppImage", "other");
  const std::string mount = dir.file("mount_abc");
  std::filesystem::create_directories(mount + "/usr/bin");
  std::filesystem::create_directories(dir.file("mount_abcd/usr/bin"));
  std::filesystem::create_symlink(mount, dir.file("mount_link"));
  const std::string inside = mount + "/usr/bin/quarvel";
  const std::string installed = "/home/u/.local/bin/quarvel";
  struct Case {
    const char* name;
    std::string self;
    std::optional<std::string> appimage, appdir;
    std::string target;
  } cases[] = {
      {"no variables", installed, std::nullopt, std::nullopt, installed},
      {"inherited from another AppImage", installed, other, mount, installed},
      {"APPIMAGE without APPDIR", inside, image, std::nullopt, inside},
      {"running inside the mount", inside, image, mount, image},
      {"mount named with a trailing slash", inside, image, mount + "/", image},
      {"mount reached through a link", inside, image, dir.file("mount_link"), image},
      {"a sibling whose name starts alike", dir.file("mount_abcd/usr/bin/quarvel"), image, mount,
       dir.file("mount_abcd/usr/bin/quarvel")},
      {"APPDIR that does not exist", inside, image, dir.file("gone"), inside},
      {"empty APPDIR", inside, image, std::string(), inside},
      {"relative APPIMAGE", inside, std::string("Quarvel.AppImage"), mount, inside},
      {"APPIMAGE that is a folder", inside, mount, mount, inside},
      {"APPIMAGE that does not exist", inside, dir.file("missing.AppImage"), mount, inside},
      // The root holds every executable, so it is no AppImage's mount.
      {"APPDIR that is the root", installed, image, std::string("/"), installed},
      {"APPDIR that resolves to the root", "/usr/bin/quarvel", image, std::string("/usr/.."), "/usr/bin/quarvel"},
      {"APPDIR that is the root named twice", inside, image, std::string("//"), inside},
  };
  for (const auto& c : cases) {
    // install_target reads variables through this function, so each case gives its own APPIMAGE
    // and APPDIR without touching the process environment.
    auto env = [&](std::string_view name) -> std::optional<std::string> {
      if (name == "APPIMAGE") return c.appimage;
      if (name == "APPDIR") return c.appdir;
      return std::nullopt;
    };
    EXPECT_EQ(install_target(c.self, env), c.target) << c.name;
  }
}

}  // namespace
