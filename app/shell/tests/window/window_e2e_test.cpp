// Click paths in the real window: the page-test build of the desktop application
// runs on a virtual display with a private session bus, a script drives the page
// (driver.js + one scenario), scripted answers stand in for the file dialog, and
// this side checks the log, the written files and the job history. Screenshots
// stay in the build's test-artifacts/window folder for a developer to look at.
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/app_context.hpp"
#include "context/folders.hpp"
#include "analysis/exif_builder.hpp"
#include "fixtures.hpp"
#include "quarvel/core/codec.hpp"
#include "shell/tests/display_tools.hpp"
#include "storage/storage.hpp"

namespace {

namespace fs = std::filesystem;
using quarvel::testing::on_path;
using quarvel_core::ImageFormat;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The photos the scenarios import, relative to the photos folder: photograph-like
// content, two formats, two levels of sub-folders.
struct Photo {
  std::string path;
  ImageFormat format;
  uint32_t width, height;
};
const std::vector<Photo> kPhotos = {
    {"a.jpg", ImageFormat::Jpeg, 320, 240},
    {"b.png", ImageFormat::Png, 300, 200},
    {"sub/c.jpg", ImageFormat::Jpeg, 240, 320},
    {"sub/deeper/d.png", ImageFormat::Png, 256, 256},
};

// Where each photo's WebP output goes under the output folder (the default format).

struct WindowRun {
  int status = -1;
  std::string log;     // the hooks' and the driver's lines
  std::string output;  // the application's own output, for diagnosis
  std::vector<nlohmann::json> dialog_requests;
};

class WindowE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xvfb-run", "dbus-run-session", "timeout"})
      if (!on_path(tool)) GTEST_SKIP() << tool << " missing";
    root_ = fs::path(temp_.path());
    for (const char* d : {"home", "data", "config", "cache", "tmp"}) fs::create_directories(root_ / d);
    photos_ = root_ / "photos";
    out_ = root_ / "out";
    fs::create_directories(out_);
    uint32_t seed = 1;
    for (const auto& p : kPhotos) {
      fs::create_directories((photos_ / p.path).parent_path());
      quarvel_test::write_file(
          (photos_ / p.path).string(),
          quarvel_test::encode_bytes(quarvel_test::photo(p.width, p.height, quarvel_core::PixelLayout::Rgb8, seed++),
                                     p.format, 90));
    }
    // The page follows the system language, and this machine may have no Polish
    // locale: the saved interface language makes the page Polish whatever the
    // system says, as the user's own choice would.
    auto store = store_at(data_folder());
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->set("language", "pl"));
  }

  fs::path data_folder() const { return root_ / "data" / quarvel::context::kIdentifier; }

  // `count` JPEG photographs of 4000 x 3000 in place of the usual set, and one
  // CPU thread in the preferences, for a job long enough to act on while it runs.
  void large_photos_on_one_thread(int count, uint32_t seed) {
    photos_ = root_ / "large";
    fs::create_directories(photos_);
    const quarvel_core::Bytes bytes = quarvel_test::encode_bytes(
        quarvel_test::photo(4000, 3000, quarvel_core::PixelLayout::Rgb8, seed), ImageFormat::Jpeg, 90);
    for (int i = 1; i <= count; ++i) {
      const std::string name = "large-" + std::to_string(i) + ".jpg";
      quarvel_test::write_file((photos_ / name).string(), bytes);
      names_.push_back(name);
    }
    auto store = store_at(data_folder());
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->set("preferences", nlohmann::json{{"cpuThreads", 1}}));
  }

  // Puts a camera's EXIF fields into the photo `name` (a JPEG in the photos
  // folder): IFD0, the Exif directory and, listed last, the GPS position, more
  // fields than the details dialog shows at once.
  void camera_exif_in(const std::string& name) const {
    exif_test::Block b(false);
    const int exif = b.add_ifd(), gps = b.add_ifd();
    b.ascii(0, 0x010E, "Window test photograph").ascii(0, 0x010F, "Quarvel Optics").ascii(0, 0x0110, "QV-100 Mark II");
    b.rationals(0, 0x011A, {{300, 1}}).rationals(0, 0x011B, {{300, 1}}).shorts(0, 0x0128, {2});
    b.ascii(0, 0x0131, "Window test").ascii(0, 0x0132, "2026:05:01 12:00:00");
    b.ascii(0, 0x013B, "A. Photographer").ascii(0, 0x8298, "Public domain");
    b.pointer(0, 0x8769, exif);
    b.rationals(exif, 0x829A, {{1, 250}}).rationals(exif, 0x829D, {{56, 10}}).shorts(exif, 0x8822, {2});
    b.shorts(exif, 0x8827, {400}).undefined(exif, 0x9000, {'0', '2', '3', '2'});
    b.ascii(exif, 0x9003, "2026:05:01 12:00:00").ascii(exif, 0x9004, "2026:05:01 12:00:00");
    b.rationals(exif, 0x9202, {{50, 10}}).rationals(exif, 0x9204, {{0, 1}}).shorts(exif, 0x9207, {5});
    b.shorts(exif, 0x9209, {0x10}).rationals(exif, 0x920A, {{35, 1}}).shorts(exif, 0xA001, {1});
    b.longs(exif, 0xA002, {4000}).longs(exif, 0xA003, {3000}).shorts(exif, 0xA403, {0}).shorts(exif, 0xA405, {52});
    b.ascii(exif, 0xA431, "QV0012345").ascii(exif, 0xA434, "Quarvel 35 mm f/1.8");
    b.pointer(0, 0x8825, gps);
    b.raw(gps, 0x0000, 1, 4, {2, 3, 0, 0})
        .ascii(gps, 0x0001, "N")
        .rationals(gps, 0x0002, {{52, 1}, {13, 1}, {3042, 100}});
    b.ascii(gps, 0x0003, "E").rationals(gps, 0x0004, {{21, 1}, {0, 1}, {4530, 100}});
    b.raw(gps, 0x0005, 1, 1, {0}).rationals(gps, 0x0006, {{11250, 100}});
    b.rationals(gps, 0x0007, {{10, 1}, {0, 1}, {0, 1}}).ascii(gps, 0x001D, "2026:05:01");
    quarvel_core::Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    const exif_test::Bytes block = b.build();
    app1.insert(app1.end(), block.begin(), block.end());
    const std::string jpeg = read_text(photos_ / name);
    const quarvel_core::Bytes bytes(jpeg.begin(), jpeg.end());
    quarvel_test::write_file((photos_ / name).string(), quarvel_test::jpeg_with_segment(bytes, 0xE1, app1));
  }

  // `count` small JPEG photographs more in the photos folder, for long lists.
  void small_photos(int count, uint32_t seed) {
    const quarvel_core::Bytes bytes = quarvel_test::encode_bytes(
        quarvel_test::photo(320, 240, quarvel_core::PixelLayout::Rgb8, seed), ImageFormat::Jpeg, 90);
    for (int i = 1; i <= count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "small-%02d.jpg", i);
      quarvel_test::write_file((photos_ / name).string(), bytes);
      names_.push_back(name);
    }
  }

  static quarvel::Result<std::shared_ptr<quarvel::Storage>> store_at(const fs::path& folder) {
    fs::create_directories(folder);
    return quarvel::Storage::open_inner(
        (folder / quarvel::context::kDatabaseFile).string(), false, [](std::vector<std::string>) {
          return quarvel::Result<std::vector<quarvel_core::Entry>>(std::vector<quarvel_core::Entry>{});
        });
  }

  // Runs one scenario with the dialog answering `answers` in turn (JSON values).
  // `extra` are scripts joined between the driver and the scenario; the run is
  // ended after `seconds`.
  WindowRun run(const std::string& scenario, const std::vector<nlohmann::json>& answers,
                const std::vector<fs::path>& extra = {}, int seconds = 150) {
    const fs::path artifacts = WINDOW_ARTIFACTS;
    fs::create_directories(artifacts);
    nlohmann::json settings = {{"scenario", scenario},
                               {"artifacts", artifacts.string()},
                               {"photos", photos_.string()},
                               {"out", out_.string()},
                               // How much slower this build runs (an instrumented one), for a scenario's longest waits.
                               {"slowdown", TEST_TIMEOUT_FACTOR}};
    nlohmann::json names = nlohmann::json::array();
    for (const auto& p : kPhotos) names.push_back(fs::path(p.path).filename().string());
    settings["names"] = names_.empty() ? names : nlohmann::json(names_);
    const fs::path scripts = WINDOW_SCRIPTS;
    std::string page = "const RUN = " + settings.dump() + ";\n" + read_text(scripts / "driver.js") + "\n";
    for (const auto& script : extra) page += read_text(script) + "\n";
    write_text(root_ / "page.js", page + read_text(scripts / (scenario + ".js")));
    fs::remove(root_ / "test.log");  // a second run (a restart) has its own log
    std::string answer_lines;
    for (const auto& a : answers) answer_lines += a.dump() + "\n";
    write_text(root_ / "answers.txt", answer_lines);

    std::map<std::string, std::string> env = {
        {"HOME", (root_ / "home").string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"XDG_CACHE_HOME", (root_ / "cache").string()},
        // The analysis cache and the toolkit's scratch files stay in the test's folders too.
        {"TMPDIR", (root_ / "tmp").string()},
        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
        {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
        {"LIBGL_ALWAYS_SOFTWARE", "1"},
        {"NO_AT_BRIDGE", "1"},
        {"QUARVEL_TEST_LOG", (root_ / "test.log").string()},
        {"QUARVEL_TEST_PAGE_SCRIPT", (root_ / "page.js").string()},
        {"QUARVEL_TEST_DIALOG_ANSWERS", (root_ / "answers.txt").string()},
    };
    if (!programs_.empty()) {
      const char* path = std::getenv("PATH");
      env["PATH"] = programs_.string() + ":" + (path ? path : "/usr/bin:/bin");
    }
    // The worker and the shell run instrumented in sanitizer builds, as slowly as their tests.
    std::string cmd = "timeout -k 5 " + std::to_string(seconds * TEST_TIMEOUT_FACTOR) +
                      " xvfb-run -a -s '-screen 0 1920x1080x24' dbus-run-session -- env";
    for (const auto& [k, v] : env) cmd += " " + k + "=" + quoted(v);
    cmd += " " + quoted(PAGE_TEST_BINARY) + " >" + quoted((root_ / "app.out").string()) + " 2>&1";
    const int raw = std::system(cmd.c_str());

    WindowRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.log = read_text(root_ / "test.log");
    r.output = read_text(root_ / "app.out");
    for (const auto& line : lines_of(r.log)) {
      constexpr std::string_view kRequest = "dialog-request ";
      if (line.starts_with(kRequest)) r.dialog_requests.push_back(nlohmann::json::parse(line.substr(kRequest.size())));
    }
    return r;
  }

  // The WebP outputs of a photo in its own relative folder under out/, named
  // from its stem by the template (the first start's "{name}_{operation}").
  std::vector<fs::path> outputs_of(const std::string& photo) const {
    const fs::path rel(photo);
    const fs::path dir = out_ / rel.parent_path();
    std::vector<fs::path> found;
    if (!fs::is_directory(dir)) return found;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file() && e.path().extension() == ".webp" &&
          e.path().filename().string().starts_with(rel.stem().string() + "_"))
        found.push_back(e.path());
    std::sort(found.begin(), found.end());
    return found;
  }

  static void expect_webp(const fs::path& out) {
    const std::string bytes = read_text(out);
    const std::span<const uint8_t> view(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(quarvel_core::recognise(view, "").format, ImageFormat::WebP) << out;  // by content alone
    auto image = quarvel_core::decode_bytes(view);
    EXPECT_TRUE(image) << out << ": " << (image ? "" : image.error());
  }

  quarvel_test::TempDir temp_;
  fs::path root_, photos_, out_;
  fs::path programs_;  // when set, searched first for the programs the application starts
  std::vector<std::string> names_;  // the photos' file names, when not those of kPhotos
};

fs::path artifact(const std::string& name) { return fs::path(WINDOW_ARTIFACTS) / name; }

std::string describe(const WindowRun& r) { return "\n--- test log ---\n" + r.log + "\n--- output ---\n" + r.output; }

// The folder import: the dialog is asked for a directory, its answer reaches
// the import and the queue lists the four photos from all sub-folders.
TEST_F(WindowE2E, AddFolderListsEveryPhoto) {
  fs::remove(artifact("import.png"));
  const WindowRun r = run("import", {photos_.string()});
  ASSERT_TRUE(r.status == 0 && r.log.find("DONE") != std::string::npos) << describe(r);
  ASSERT_EQ(r.dialog_requests.size(), 1u) << describe(r);
  EXPECT_EQ(r.dialog_requests[0]["directory"], true);
  EXPECT_EQ(r.dialog_requests[0]["multiple"], true);
  EXPECT_TRUE(fs::is_regular_file(artifact("import.png"))) << describe(r);
}

// Processing and a name conflict: a job into a chosen folder, then a second
// job under "ask" whose every conflict is resolved with a suffix.
TEST_F(WindowE2E, ProcessThenResolveConflictsWithSuffix) {
  const std::vector<std::string> snapshots = {"run-finished.png", "conflict.png", "conflict-resolved.png"};
  for (const auto& s : snapshots) fs::remove(artifact(s));
  const WindowRun r = run("process", {photos_.string(), out_.string()});
  // The files and the history say little when the click path broke off.
  ASSERT_TRUE(r.status == 0 && r.log.find("DONE") != std::string::npos) << describe(r);
  ASSERT_EQ(r.dialog_requests.size(), 2u) << describe(r);
  EXPECT_EQ(r.dialog_requests[0]["directory"], true);
  EXPECT_EQ(r.dialog_requests[1]["directory"], true);
  for (const auto& s : snapshots) EXPECT_TRUE(fs::is_regular_file(artifact(s))) << s;

  // Each photo has its first output and the suffixed one of its retry, both
  // decodable and both in the photo's own sub-folder.
  for (const auto& p : kPhotos) {
    const auto found = outputs_of(p.path);
    ASSERT_EQ(found.size(), 2u) << p.path;
    for (const auto& out : found) expect_webp(out);
  }
  // Nothing from a sub-folder landed at the top.
  std::set<std::string> top;
  for (const auto& e : fs::directory_iterator(out_))
    if (e.is_regular_file()) top.insert(e.path().filename().string());
  for (const auto& name : top) EXPECT_TRUE(name.starts_with("a") || name.starts_with("b")) << name;

  // The history: the first job did all four; the job under "ask" failed all
  // four; the retries together did four.
  auto store = store_at(data_folder());
  ASSERT_TRUE(store);
  auto page = (*store)->history_page(0);
  ASSERT_TRUE(page) << page.error();
  std::vector<nlohmann::json> jobs(page->rbegin(), page->rend());  // oldest first
  ASSERT_GE(jobs.size(), 3u) << page->dump();
  EXPECT_EQ(jobs[0]["status"], "completed") << page->dump();
  EXPECT_EQ(jobs[0]["done"], 4) << page->dump();
  EXPECT_EQ(jobs[1]["errors"], 4) << page->dump();
  int64_t retried = 0;
  for (size_t i = 2; i < jobs.size(); ++i) retried += jobs[i]["done"].get<int64_t>();
  EXPECT_EQ(retried, 4) << page->dump();
}

// The regions keep their sizes in every state of the shell, read from the
// laid-out page: side bar, header, the floating action bar, the rail's share.
TEST_F(WindowE2E, RegionsKeepTheirSizes) {
  const WindowRun r = run("look", {photos_.string()});
  ASSERT_TRUE(r.status == 0 && r.log.find("DONE") != std::string::npos) << describe(r);
  std::map<std::string, nlohmann::json> layouts;
  for (const auto& line : lines_of(r.log)) {
    constexpr std::string_view kLayout = "layout ";
    if (line.starts_with(kLayout)) {
      auto j = nlohmann::json::parse(line.substr(kLayout.size()));
      layouts[j["label"].get<std::string>()] = j;
    }
  }
  ASSERT_EQ(layouts.size(), 4u) << describe(r);
  // The window is the context's: its size at the start, never smaller than its minimum.
  const quarvel::context::Config config = quarvel::context::config();
  const quarvel::context::WindowConfig* main = config.window(quarvel::context::kMainWindow);
  ASSERT_TRUE(main && main->min_width && main->min_height);
  EXPECT_EQ(layouts["default"]["window"], nlohmann::json::array({main->width, main->height}));
  EXPECT_EQ(layouts["below-minimum"]["window"], nlohmann::json::array({*main->min_width, *main->min_height}));
  struct Want {
    const char* label;
    double sidebar;
  };
  for (const Want& w : {Want{"default", 244}, Want{"collapsed", 76}, Want{"minimum", 210}}) {
    const nlohmann::json& l = layouts[w.label];
    SCOPED_TRACE(std::string(w.label) + ": " + l.dump());
    const double width = l["window"][0].get<double>();
    const double height = l["window"][1].get<double>();
    EXPECT_NE(l["root"].get<std::string>().find("desktop-studio"), std::string::npos);
    EXPECT_EQ(l["fontSize"], "13px");
    EXPECT_NEAR(l["sidebar"]["width"].get<double>(), w.sidebar, 0.5);
    EXPECT_NEAR(l["sidebar"]["height"].get<double>(), height, 0.5);
    EXPECT_NEAR(l["header"]["height"].get<double>(), 72, 0.5);
    EXPECT_NEAR(l["header"]["left"].get<double>(), w.sidebar, 0.5);
    EXPECT_NEAR(l["actionBar"]["height"].get<double>(), 68, 0.5);
    EXPECT_NEAR(height - l["actionBar"]["bottom"].get<double>(), 12, 0.5);
    EXPECT_NEAR(l["actionBar"]["left"].get<double>(), w.sidebar + 22, 0.5);
    EXPECT_NEAR(width - l["actionBar"]["right"].get<double>(), 22, 0.5);
    const double rail = l["rail"]["width"].get<double>();
    const double grid = l["grid"]["width"].get<double>();
    EXPECT_GE(rail, 345 - 0.5);
    EXPECT_NEAR(rail, std::max(345.0, 0.335 * grid), 1.0);
  }
  EXPECT_LE(layouts["minimum"]["window"][0].get<double>(), 1000);
  for (const char* name :
       {"look-light-studio.png", "look-dark-studio.png", "look-light-studio-table.png", "look-dark-studio-table.png",
        "look-dark-settings.png", "look-collapsed.png", "look-minimum.png"})
    EXPECT_TRUE(fs::is_regular_file(artifact(name))) << name;
}

// The smallest window: the Studio's grid and table and the details dialog pass
// the browser tests' layout check in WebKit too (nothing cut, out of its box or
// overlapping), and the details picture is in view when the dialog opens. Then
// every list and menu of Settings and History, opened in the five languages at
// 1000 × 700 and 1440 × 900, stays whole inside the window.
TEST_F(WindowE2E, SmallestWindowFitsTheStudioAndTheDetails) {
  std::vector<std::string> views = {"studio-grid", "studio-table",        "studio-compare",      "details",
                                    "settings-automation", "de-dark-studio-table", "de-dark-details"};
  for (const char* shade : {"de-dark", "de-light"})
    for (const char* screen : {"studio-some-selected", "picker", "picker-ai", "preset-dialog", "history", "history-menu",
                               "notices", "settings-restore", "settings-automation", "about"})
      views.push_back(std::string(shade) + "-" + screen);
  for (const auto& v : views) fs::remove(artifact("fit-" + v + ".png"));
  // The lists and menus are opened some three hundred times: the run may take longer than the
  // others, within the test's own limit (360 s).
  // The photos' folder, then a folder to watch and its output folder.
  fs::create_directories(root_ / "watched");
  const WindowRun r =
      run("fit", {photos_.string(), (root_ / "watched").string(), (root_ / "watched-results").string()}, {LAYOUT_SCRIPT}, 330);
  ASSERT_TRUE(r.status == 0 && r.log.find("DONE") != std::string::npos) << describe(r);
  std::vector<std::string> measured;
  std::vector<std::string> popups;
  std::vector<std::string> presets;
  for (const auto& line : lines_of(r.log)) {
    constexpr std::string_view kFaults = "faults ";
    constexpr std::string_view kPreset = "watch-preset ";
    if (line.starts_with(kPreset)) presets.push_back(nlohmann::json::parse(line.substr(kPreset.size())).get<std::string>());
    constexpr std::string_view kPicture = "picture ";
    constexpr std::string_view kPopups = "popups ";
    if (line.starts_with(kPopups)) {
      const auto j = nlohmann::json::parse(line.substr(kPopups.size()));
      const std::string where = j["language"].get<std::string>() + " " + j["size"].get<std::string>();
      popups.push_back(where);
      EXPECT_GT(j["pressed"]["settings"].get<int>(), 0) << where;
      EXPECT_GT(j["pressed"]["history"].get<int>(), 0) << where;
      EXPECT_EQ(j["faults"], nlohmann::json::array()) << where << ":\n" << j["faults"].dump(2);
    } else if (line.starts_with(kFaults)) {
      const auto j = nlohmann::json::parse(line.substr(kFaults.size()));
      measured.push_back(j["view"].get<std::string>());
      EXPECT_EQ(j["faults"], nlohmann::json::array()) << j["view"] << ":\n" << j["faults"].dump(2);
    } else if (line.starts_with(kPicture)) {
      EXPECT_EQ(nlohmann::json::parse(line.substr(kPicture.size()))["opened"], true)
          << "the details picture is out of view";
    }
  }
  EXPECT_EQ(measured, views) << describe(r);
  // A watched folder stored without a preset name shows the current pipeline, however often it is shown again.
  EXPECT_EQ(presets, (std::vector<std::string>{"Bieżący pipeline", "Aktuelle Verarbeitungsschritte",
                                               "Aktuelle Verarbeitungsschritte"}))
      << describe(r);
  for (const auto& v : views) EXPECT_TRUE(fs::is_regular_file(artifact("fit-" + v + ".png"))) << v;
  EXPECT_EQ(popups.size(), 10u) << describe(r);  // five languages at two sizes
}

// The pipeline editor: the picker shows the sample photograph before any photo
// is queued; a resize stage added through the picker changes its live preview;
// dragging the third card to the front reorders the pipeline, and the
// before-and-after result follows (crop then resize differs from resize then crop).
TEST_F(WindowE2E, PipelineEditorAddsAndReordersStages) {
  const std::vector<std::string> snapshots = {"editor-picker-sample.png", "editor-ai-badge.png", "editor-picker.png",
                                              "editor-drag.png", "editor-reordered.png"};
  for (const auto& s : snapshots) fs::remove(artifact(s));
  const WindowRun r = run("editor", {photos_.string()});
  ASSERT_TRUE(r.status == 0 && r.log.find("DONE") != std::string::npos) << describe(r);
  for (const auto& s : snapshots) EXPECT_TRUE(fs::is_regular_file(artifact(s))) << s;
  std::vector<std::string> cards, results, picker;
  std::string sample, badge;
  for (const auto& line : lines_of(r.log)) {
    if (line.starts_with("badge ")) badge = line.substr(6);
    if (line.starts_with("cards ")) cards.push_back(line.substr(6));
    if (line.starts_with("result ")) results.push_back(line.substr(7));
    if (line.starts_with("picker-preview ")) picker.push_back(line.substr(15));
    if (line.starts_with("sample ")) sample = line.substr(7);
  }
  EXPECT_TRUE(sample.starts_with("1536x1024 Podgląd demonstracyjny")) << sample;
  EXPECT_EQ(badge, "2.00 100%, 100%");  // the 2:1 badge in the bottom-right corner
  EXPECT_EQ(cards, (std::vector<std::string>{"resize,crop,convert", "resize,crop,convert"})) << describe(r);
  ASSERT_EQ(picker.size(), 1u) << describe(r);
  EXPECT_EQ(picker[0], "300 × 200 px -> 160 × 107 px");
  // The current photo, the first queued (b.png, 300 × 200): cropped to 200 × 200
  // then fitted into a width of 160 gives 160 × 160; fitted first (160 × 107)
  // and then cropped, 107 × 107.
  EXPECT_EQ(results, (std::vector<std::string>{"160 × 160", "107 × 107"})) << describe(r);
}

// The settings file end to end: the export lands where the save dialog was
// answered, a cancelled dialog writes nothing and the page says so, and the
// page's import of the written file stores exactly the record in it.
TEST_F(WindowE2E, SettingsExportWritesTheFileThatImportReadsBack) {
  const fs::path file = out_ / "quarvel-settings.json";
  const WindowRun r = run("settings_files", {file.string(), nullptr, file.string()});
  ASSERT_TRUE(r.status == 0 && r.log.find("DONE") != std::string::npos) << describe(r);
  ASSERT_EQ(r.dialog_requests.size(), 3u) << describe(r);
  for (int i : {0, 1})
    EXPECT_EQ(r.dialog_requests[i], nlohmann::json({{"save", true}, {"suggestedName", "quarvel-settings.json"}}));
  EXPECT_EQ(r.dialog_requests[2]["fileInput"], true);
  EXPECT_NE(r.log.find("status Ustawienia wyeksportowane."), std::string::npos) << describe(r);
  EXPECT_NE(r.log.find("status Eksport anulowany."), std::string::npos) << describe(r);
  EXPECT_NE(r.log.find(R"("status":"cancelled")"), std::string::npos) << describe(r);

  // One file: the cancelled export left nothing behind.
  std::vector<std::string> written;
  for (const auto& e : fs::directory_iterator(out_)) written.push_back(e.path().filename().string());
  EXPECT_EQ(written, std::vector<std::string>{"quarvel-settings.json"});

  const std::string text = read_text(file);
  const auto exported = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(text, exported.dump(2)) << "two-space JSON in the page's key order";
  EXPECT_EQ(exported["schema"], "quarvel-settings");
  EXPECT_EQ(exported["version"], 1);
  EXPECT_EQ(exported["language"], "pl");
  EXPECT_EQ(exported["preferences"]["units"], "cm");
  EXPECT_EQ(exported["preferences"].size(), 45u);

  auto store = store_at(data_folder());
  ASSERT_TRUE(store);
  auto stored = (*store)->get("preferences");
  ASSERT_TRUE(stored && *stored) << describe(r);
  EXPECT_EQ(**stored, nlohmann::json::parse(exported["preferences"].dump()));
}

// A processing setting survives a restart of the application, and each
// category of the Settings page is pictured in the real window.
TEST_F(WindowE2E, ProcessingSettingKeptAcrossRestartAndEveryCategoryPictured) {
  const std::vector<std::string> categories = {"general", "processing", "files",       "automation",
                                               "presets", "updates",    "diagnostics", "privacy"};
  for (const auto& c : categories) fs::remove(artifact("settings-" + c + ".png"));
  {
    // A watched folder for the automation category to show (watching stays off).
    auto store = store_at(data_folder());
    ASSERT_TRUE(store);
    const nlohmann::json pipeline = {{"format", "webp"},   {"quality", 82},           {"maxWidth", 1920},
                                     {"maxHeight", 1920},  {"resize", true},          {"crop", false},
                                     {"convert", true},    {"output", out_.string()}, {"workers", 2},
                                     {"overwrite", false}, {"deleteOriginal", false}};
    ASSERT_TRUE((*store)->set("watchFolders", nlohmann::json::array({{{"id", "0b6f3c2e-6c1d-4c55-9a57-2b1f1d0c9e01"},
                                                                      {"folder", photos_.string()},
                                                                      {"enabled", true},
                                                                      {"detection", "polling"},
                                                                      {"pollingInterval", 60},
                                                                      {"stabilityDelay", 3},
                                                                      {"pipeline", pipeline}}})));
  }
  const WindowRun first = run("settings_change", {});
  ASSERT_TRUE(first.status == 0 && first.log.find("DONE") != std::string::npos) << describe(first);
  {
    auto store = store_at(data_folder());
    ASSERT_TRUE(store);
    auto prefs = (*store)->get("preferences");
    ASSERT_TRUE(prefs && *prefs);
    EXPECT_EQ((**prefs)["priority"], "high");
    EXPECT_EQ((**prefs)["cpuLimit"], 50);
  }
  const WindowRun second = run("settings_look", {});
  ASSERT_TRUE(second.status == 0 && second.log.find("DONE") != std::string::npos) << describe(second);
  EXPECT_NE(second.log.find("kept priority Wysoki, cpuLimit 50"), std::string::npos) << describe(second);
  for (const auto& c : categories) EXPECT_TRUE(fs::is_regular_file(artifact("settings-" + c + ".png"))) << c;
}

// The interface language chosen in Settings by the keys alone, Polish to German
// and back: the focus stays on the language button, named in the new language
// and drawn with its ring, and a second Return opens its list again; each choice
// is stored (the scenario reads it back). Each open list and chosen button
// pictured, light and dark.
TEST_F(WindowE2E, LanguageChosenByKeysKeepsTheFocusOnItsButton) {
  std::vector<std::string> snapshots;
  for (const char* what : {"pl-open", "pl-to-de", "de-open", "de-to-pl"})
    for (const char* appearance : {"light", "dark"})
      snapshots.push_back(std::string("language-keys-") + what + "-" + appearance + ".png");
  for (const auto& s : snapshots) fs::remove(artifact(s));
  const WindowRun r = run("language_keys", {});
  ASSERT_TRUE(r.status == 0 && r.log.find("DONE") != std::string::npos) << describe(r);
  for (const char* line :
       {"focus after choosing de by keys: the button \"Sprache\" showing Deutsch (DE), ring drawn, stored de",
        "Return opened the list again in de",
        "focus after choosing pl by keys: the button \"Język\" showing Polski (PL), ring drawn, stored pl",
        "Return opened the list again in pl"})
    EXPECT_NE(r.log.find(line), std::string::npos) << line << describe(r);
  for (const auto& s : snapshots) EXPECT_TRUE(fs::is_regular_file(artifact(s))) << s;
}

// Settings' action buttons pressed by Return, in Polish and then in German: the
// five diagnostics buttons, one Tab apart, and the update check (which fails,
// no update service answering here) are disabled while their native command
// runs and give the focus, with its ring, back to the button once it has
// answered. The log folder opens through an xdg-open on PATH that only notes it.
// Each language's diagnostics and update check pictured, light and dark.
TEST_F(WindowE2E, SettingsButtonsPressedByReturnKeepTheFocus) {
  std::vector<std::string> snapshots;
  // Each section after its buttons, and its drop-downs open.
  for (const char* language : {"pl", "de"})
    for (const char* picture :
         {"diagnostics", "updates", "diagnostics-list-1-open", "updates-list-1-open", "updates-list-2-open"})
      for (const char* appearance : {"light", "dark"})
        snapshots.push_back(std::string("settings-buttons-") + language + "-" + picture + "-" + appearance + ".png");
  for (const auto& s : snapshots) fs::remove(artifact(s));
  programs_ = root_ / "bin";
  const fs::path calls = root_ / "opener-calls.txt";
  write_text(programs_ / "xdg-open", "#!/bin/sh\necho \"$1\" >> " + quoted(calls.string()) + "\n");
  fs::permissions(programs_ / "xdg-open", fs::perms::owner_all);
  const WindowRun r = run("settings_buttons", {});
  ASSERT_TRUE(r.status == 0 && r.log.find("DONE") != std::string::npos) << describe(r);
  for (const char* name :
       {"Eksportuj raport diagnostyczny", "Pokaż logi aplikacji", "Otwórz folder logów", "Uruchom test silnika",
        "Wyczyść pamięć podręczną", "Sprawdź aktualizacje", "Diagnosebericht exportieren", "App-Protokolle anzeigen",
        "Protokollordner öffnen", "Engine-Test ausführen", "Cache leeren", "Nach Updates suchen"})
    EXPECT_NE(r.log.find(std::string("focus after \"") + name + "\": back on the button, ring drawn"), std::string::npos)
        << name << describe(r);
  const std::string logs = (data_folder() / quarvel::context::kLogFolder).string();
  EXPECT_EQ(lines_of(read_text(calls)), (std::vector<std::string>{logs, logs})) << describe(r);
  for (const auto& s : snapshots) EXPECT_TRUE(fs::is_regular_file(artifact(s))) << s;
}

// Every kind of modal dialog, with real clicks and keys: the image details, the
// operation picker, a job's report and the notice centre keep the focus after a
// click on their text, Tab goes round inside, Escape closes them; the report's
// re-run holds Escape off while it runs and lets it close the report after. A
// dialog chosen from a History row's menu leaves the focus on the row's menu
// button; the report's 30 files and the details' EXIF fields, GPS last, are
// reached by Tab and read by Page Down, Down, End and Home, in Polish and German.
// The row's menu, the period filter, a Settings drop-down and the preset
// library's open by their keys, with the focus on an item, and close on Escape
// with the focus back on their button; each pictured open, light and dark.
TEST_F(WindowE2E, DialogsKeepTheFocusAndCloseOnEscape) {
  std::vector<std::string> snapshots = {"dialogs-report-clicked.png", "dialogs-report-after-rerun.png",
                                        "dialogs-pl-menu-focus.png", "dialogs-de-menu-focus.png"};
  for (const char* language : {"pl", "de"})
    for (const char* what : {"details-end", "report-end", "row-menu-keys", "history-filter-keys",
                             "settings-select-keys", "preset-select-keys"})
      for (const char* appearance : {"light", "dark"})
        snapshots.push_back(std::string("dialogs-") + language + "-" + what + "-" + appearance + ".png");
  for (const auto& s : snapshots) fs::remove(artifact(s));
  // Large photographs on one thread: the re-run lasts long enough for a key pressed while it runs.
  large_photos_on_one_thread(3, 5);
  // The report lists 30 files and the details of each show a camera's EXIF
  // fields: more than either dialog shows at once.
  small_photos(27, 6);
  for (const auto& name : names_) camera_exif_in(name);
  const WindowRun r = run("dialogs", {photos_.string(), out_.string()}, {}, 240);
  ASSERT_TRUE(r.status == 0 && r.log.find("DONE") != std::string::npos) << describe(r);
  for (const char* what :
       {"the image details", "the operation picker", "the report", "the report after its re-run",
        "the deletion's question", "the notice centre", "the report in German", "the image details in German"})
    EXPECT_NE(r.log.find(std::string("closed ") + what + "\n"), std::string::npos) << what << describe(r);
  for (const char* what : {"the report", "the deletion's question", "the report in German"})
    EXPECT_NE(r.log.find(std::string("focus after ") + what + ": the menu button of session"), std::string::npos)
        << what << describe(r);
  for (const char* list : {"Informacje o zdjęciu", "Pliki", "Dateien", "Fotoinformationen"})
    EXPECT_NE(r.log.find(std::string("read by keys \"") + list + "\""), std::string::npos) << list << describe(r);
  for (const char* what : {"the row menu in pl: Zobacz pliki then Uruchom ponownie",
                           "the period filter in pl: Ostatnie 30 dni then Ostatnie 24 godziny",
                           "the drop-down \"Widok po uruchomieniu\": Studio then Ostatnio otwarta strona",
                           "the drop-down \"Domyślny preset\"",
                           "the row menu in de: Dateien anzeigen then Erneut ausführen",
                           "the period filter in de: Letzte 30 Tage then Letzte 24 Stunden",
                           "the drop-down \"Ansicht nach dem Start\": Studio then Zuletzt geöffnete Seite",
                           "the drop-down \"Standard-Voreinstellung\""})
    EXPECT_NE(r.log.find(std::string("worked by keys ") + what), std::string::npos) << what << describe(r);
  for (const auto& s : snapshots) EXPECT_TRUE(fs::is_regular_file(artifact(s))) << s;
  // The re-run is a job of its own beside the first.
  auto store = store_at(data_folder());
  ASSERT_TRUE(store);
  auto page = (*store)->history_page(0);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->size(), 2u) << page->dump();
}

// Tab taken through the Studio at 1000 × 700 with 30 photos queued, in Polish and
// in German: every control it reaches, the pipeline's cards, the JPEG quality and
// the export options among them, is seen whole, its focus ring included, clear
// above the action bar.
TEST_F(WindowE2E, TabShowsEveryFocusedControlClearOfTheActionBar) {
  std::vector<std::string> snapshots;
  for (const char* language : {"pl", "de"})
    for (const char* what : {"stage", "export-options", "picker-chosen-tile"})
      for (const char* appearance : {"light", "dark"})
        snapshots.push_back(std::string("focus-") + language + "-" + what + "-" + appearance + ".png");
  for (const auto& s : snapshots) fs::remove(artifact(s));
  for (const auto& p : kPhotos) names_.push_back(fs::path(p.path).filename().string());
  small_photos(26, 7);
  const WindowRun r = run("focus", {photos_.string()}, {LAYOUT_SCRIPT}, 240);
  ASSERT_TRUE(r.status == 0 && r.log.find("DONE") != std::string::npos) << describe(r);
  std::map<std::string, std::vector<std::string>> stops;
  for (const auto& line : lines_of(r.log)) {
    constexpr std::string_view kFocus = "focus {";
    if (!line.starts_with(kFocus)) continue;
    const auto j = nlohmann::json::parse(line.substr(kFocus.size() - 1));
    const std::string language = j["language"].get<std::string>();
    stops[language] = j["stops"].get<std::vector<std::string>>();
    EXPECT_EQ(j["faults"], nlohmann::json::array()) << language << ":\n" << j["faults"].dump(2);
  }
  ASSERT_EQ(stops.size(), 2u) << describe(r);
  // The operation picker opened on a stage by Return: Tab reaches its chosen tile, seen whole with its ring.
  int pickers = 0;
  for (const auto& line : lines_of(r.log)) {
    constexpr std::string_view kPicker = "picker {";
    if (!line.starts_with(kPicker)) continue;
    const auto j = nlohmann::json::parse(line.substr(kPicker.size() - 1));
    EXPECT_EQ(j["faults"], nlohmann::json::array()) << j.dump(2);
    ++pickers;
  }
  EXPECT_EQ(pickers, 2) << describe(r);
  const std::map<std::string, std::vector<std::string>> expected = {
      {"pl", {"Konwertuj i kompresuj", "Jakość JPEG", "Opcje eksportu", "Zaznacz a.jpg"}},
      {"de", {"Konvertieren und komprimieren", "JPEG-Qualität", "Exportoptionen", "a.jpg auswählen"}}};
  for (const auto& [language, names] : expected)
    for (const auto& name : names)
      EXPECT_NE(std::find(stops[language].begin(), stops[language].end(), name), stops[language].end())
          << language << ": Tab never reached " << name;
  for (const auto& s : snapshots) EXPECT_TRUE(fs::is_regular_file(artifact(s))) << s;
}

// The History page after a real job: the job is listed with its status, its
// report lists every photo, and the page's CSV export lands where the save
// dialog was answered, with the job's own figures and the file's exact form.
TEST_F(WindowE2E, HistoryListsTheJobOpensItsReportAndExportsCsv) {
  const std::vector<std::string> snapshots = {"history-job-light.png",     "history-job-dark.png",
                                              "history-report-light.png",  "history-report-dark.png",
                                              "history-notices-light.png", "history-notices-dark.png"};
  for (const auto& s : snapshots) fs::remove(artifact(s));
  const fs::path csv = out_ / "quarvel-history.csv";
  const WindowRun r = run("history", {photos_.string(), out_.string(), csv.string()});
  ASSERT_TRUE(r.status == 0 && r.log.find("DONE") != std::string::npos) << describe(r);
  ASSERT_EQ(r.dialog_requests.size(), 3u) << describe(r);
  EXPECT_EQ(r.dialog_requests[2], nlohmann::json({{"save", true}, {"suggestedName", "quarvel-history.csv"}}));
  EXPECT_NE(r.log.find(R"("status":"saved")"), std::string::npos) << describe(r);
  EXPECT_NE(r.log.find("report-files a.jpg b.png c.jpg d.png"), std::string::npos) << describe(r);
  for (const auto& s : snapshots) EXPECT_TRUE(fs::is_regular_file(artifact(s))) << s;

  auto store = store_at(data_folder());
  ASSERT_TRUE(store);
  auto page = (*store)->history_page(0);
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->size(), 1u) << page->dump();
  const nlohmann::json& job = (*page)[0];
  EXPECT_EQ(job["status"], "completed");

  // Byte-order mark, CR LF between lines, no line break after the last; every cell quoted.
  const std::string text = read_text(csv);
  ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF")) << text;
  EXPECT_FALSE(text.ends_with("\n")) << text;
  std::vector<std::string> lines;
  for (size_t at = 3;;) {
    const size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_EQ(
      lines[0],
      R"("id","session","created_at","preset","files","input_bytes","output_bytes","saved_bytes","duration_seconds","status","errors")");
  const std::string id = std::to_string(job["id"].get<int64_t>());
  EXPECT_TRUE(lines[1].starts_with("\"" + id + "\",\"\",\"")) << lines[1];
  EXPECT_NE(lines[1].find(R"(,"Web optimized","4",)"), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(R"(,"completed","0")")) << lines[1];
}

// Opening with a desktop opener that takes its time (an xdg-open on PATH that
// waits for the page's word): a job with openOutput opens its folder once, the
// page's repeat for the banner starting nothing; History's "Otwórz folder",
// pressed twice, opens twice; About's "Strona internetowa" and a help link open
// their pages. While each opening waits, the window answers the page.
TEST_F(WindowE2E, TheWindowGoesOnWhileTheDesktopOpens) {
  for (const char* s : {"opener-history-1.png", "opener-history-2.png", "opener-about.png"}) fs::remove(artifact(s));
  programs_ = root_ / "bin";
  const fs::path calls = root_ / "opener-calls.txt";
  write_text(programs_ / "xdg-open",
             "#!/bin/sh\n"
             "echo \"$1\" >> " + quoted(calls.string()) + "\n"
             "n=$(wc -l < " + quoted(calls.string()) + ")\n"
             "for i in $(seq 600); do\n"
             "  [ \"$(grep -c '^release-opener$' \"$QUARVEL_TEST_LOG\")\" -ge \"$n\" ] && exit 0\n"
             "  sleep 0.05\n"
             "done\n");
  fs::permissions(programs_ / "xdg-open", fs::perms::owner_all);
  {
    auto store = store_at(data_folder());
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->set("preferences", nlohmann::json{{"openOutput", true}}));
  }
  const WindowRun r = run("opener", {photos_.string(), out_.string()});
  ASSERT_TRUE(r.status == 0 && r.log.find("DONE") != std::string::npos) << describe(r);
  for (const char* what : {"\"Otwórz folder\" 1", "\"Otwórz folder\" 2", "\"Strona internetowa\"", "a help link"})
    EXPECT_NE(r.log.find(std::string("answered while ") + what + " waited"), std::string::npos) << what << describe(r);
  EXPECT_EQ(lines_of(read_text(calls)),
            (std::vector<std::string>{out_.string(), out_.string(), out_.string(), "https://www.corvantis.invalid",
                                      "https://www.corvantis.invalid/apps/quarvel/help/start"}))
      << describe(r);
  for (const char* s : {"opener-history-1.png", "opener-history-2.png", "opener-about.png"})
    EXPECT_TRUE(fs::is_regular_file(artifact(s))) << s;
}

// History cleared from the keyboard, in Polish and in German at 1000 × 700:
// with both clear buttons disabled on the empty page the page's heading has the
// focus, and Tab goes on to the page's first control; the store holds no job.
TEST_F(WindowE2E, ClearedHistoryLeavesTheFocusOnThePageHeading) {
  const std::vector<std::string> snapshots = {"history-cleared-pl.png", "history-cleared-de.png"};
  for (const auto& s : snapshots) fs::remove(artifact(s));
  const WindowRun r = run("history_clear", {photos_.string()});
  ASSERT_TRUE(r.status == 0 && r.log.find("DONE") != std::string::npos) << describe(r);
  for (const char* language : {"pl", "de"})
    EXPECT_NE(r.log.find(std::string("focus after clearing in ") + language + ": the page's heading"), std::string::npos)
        << language << describe(r);
  for (const auto& s : snapshots) EXPECT_TRUE(fs::is_regular_file(artifact(s))) << s;
  auto store = store_at(data_folder());
  ASSERT_TRUE(store);
  auto page = (*store)->history_page(0);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->size(), 0u) << page->dump();
}

// A History report run again while every output name is taken, with conflicts
// set to ask, each question answered with skip from the keyboard, in Polish and
// in German at 1000 × 700: the report stays open with the focus back inside it
// (Tab stays in it, Escape closes it); the re-runs wrote nothing new.
TEST_F(WindowE2E, ReportKeepsTheFocusAfterItsRerunsNameConflicts) {
  const std::vector<std::string> snapshots = {"history-rerun-question-pl.png", "history-rerun-after-pl.png",
                                              "history-rerun-question-de.png", "history-rerun-after-de.png"};
  for (const auto& s : snapshots) fs::remove(artifact(s));
  const WindowRun r = run("history_rerun", {photos_.string(), out_.string()}, {}, 240);
  ASSERT_TRUE(r.status == 0 && r.log.find("DONE") != std::string::npos) << describe(r);
  for (const char* language : {"pl", "de"}) {
    EXPECT_NE(r.log.find(std::string("focus after the questions in ") + language + ":"), std::string::npos)
        << language << describe(r);
    EXPECT_NE(r.log.find(std::string("report closed by Escape in ") + language + " after 4 questions"),
              std::string::npos)
        << language << describe(r);
  }
  for (const auto& s : snapshots) EXPECT_TRUE(fs::is_regular_file(artifact(s))) << s;
  // Skipped conflicts keep the first job's outputs alone: one per photo.
  for (const auto& p : kPhotos) EXPECT_EQ(outputs_of(p.path).size(), 1u) << p.path;
}

// Thumbnails after a job over large photographs: 5120 × 2880 progressive JPEGs
// among PNGs and baseline JPEGs of that size (copies of three photographs, as a
// folder of wallpapers holds them), one CPU thread at half its time, run to JPEG.
// Back on the Studio after the job, every row in view gets its thumbnail or its
// failure tooltip.
TEST_F(WindowE2E, EveryRowInViewGetsItsThumbnailAfterAJob) {
  for (const char* s : {"thumbs-after-job.png", "thumbs-queue-end.png"}) fs::remove(artifact(s));
  photos_ = root_ / "large";
  fs::create_directories(photos_);
  const quarvel_test::Image picture = quarvel_test::photo(5120, 2880, quarvel_core::PixelLayout::Rgb8, 7);
  struct Kind {
    const char* suffix;
    quarvel_core::Bytes bytes;
  };
  const std::vector<Kind> kinds = {
      {"png", quarvel_test::encode_bytes(picture, ImageFormat::Png)},
      {"jpg", quarvel_test::libjpeg_bytes(picture, {.progressive = true})},
      {"jpeg", quarvel_test::libjpeg_bytes(picture)},
  };
  for (int i = 0; i < 32; ++i) {
    const Kind& kind = kinds[i % kinds.size()];
    char name[32];
    std::snprintf(name, sizeof name, "wall-%02d.%s", i + 1, kind.suffix);
    quarvel_test::write_file((photos_ / name).string(), kind.bytes);
    names_.push_back(name);
  }
  {
    auto store = store_at(data_folder());
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->set("preferences", nlohmann::json{{"cpuThreads", 1}, {"cpuLimit", 50}}));
    ASSERT_TRUE((*store)->set("settings", nlohmann::json{{"format", "jpeg"}}));
  }
  const WindowRun r = run("thumbs", {photos_.string(), out_.string()}, {}, 200);
  ASSERT_TRUE(r.status == 0 && r.log.find("DONE") != std::string::npos) << describe(r);
  for (const char* s : {"thumbs-after-job.png", "thumbs-queue-end.png"}) EXPECT_TRUE(fs::is_regular_file(artifact(s))) << s;
  // The job ran as asked: one JPEG for every photograph.
  size_t jpegs = 0;
  for (const auto& e : fs::recursive_directory_iterator(out_)) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = read_text(e.path());
    const std::span<const uint8_t> view(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    jpegs += quarvel_core::recognise(view, "").format == ImageFormat::Jpeg;
  }
  EXPECT_EQ(jpegs, names_.size());
}

// The page's web process killed (SIGKILL, as the kernel's memory killer or a
// user would) while a job of six large photographs is paused: the shell logs
// the end as an error and loads the page again; the new page shows the job still
// running and paused with its rows, offers no second job, takes a real click
// (resume), shows a time left that counts the job's time before the reload,
// and the job goes on in its worker to its end in History. Its table names the
// rows' format though the job's report that they come from does not.
TEST_F(WindowE2E, PageComesBackAfterItsProcessIsKilledAndFollowsTheRunningJob) {
  for (const char* s : {"reload-before-kill.png", "reload-after-kill.png", "reload-time-left.png", "reload-history.png"})
    fs::remove(artifact(s));
  // One thread: the job lasts long enough to be paused before its end.
  large_photos_on_one_thread(6, 11);
  const WindowRun r = run("reload", {photos_.string(), out_.string()}, {}, 200);
  ASSERT_TRUE(r.status == 0 && r.log.find("DONE") != std::string::npos) << describe(r);
  EXPECT_NE(r.log.find("killed-web-process "), std::string::npos) << describe(r);
  EXPECT_NE(r.log.find("script-started 2"), std::string::npos) << describe(r);
  EXPECT_EQ(r.log.find("script-started 3"), std::string::npos) << describe(r);
  // The application's log says why the page went and what the shell did.
  EXPECT_NE(r.output.find("page process ended: it crashed; loading the page again"), std::string::npos) << describe(r);
  // The virtual display draws OpenGL on the CPU: the page is drawn without hardware acceleration.
  EXPECT_NE(r.output.find("OpenGL renderer llvmpipe"), std::string::npos) << describe(r);
  EXPECT_NE(r.output.find("drawing the page without hardware acceleration"), std::string::npos) << describe(r);
  // The reloaded page found the job paused with every row, some not yet done.
  std::string before, after, formats;
  for (const auto& line : lines_of(r.log)) {
    if (line.starts_with("before-kill ")) before = line.substr(12);
    if (line.starts_with("reloaded ")) after = line.substr(9);
    if (line.starts_with("formats ")) formats = line.substr(8);
  }
  // The taken-up rows with a thumbnail name their format, as the import's rows do, not their extension.
  EXPECT_TRUE(formats.starts_with("JPEG")) << describe(r);
  EXPECT_EQ(formats.find("JPG"), std::string::npos) << formats;
  EXPECT_TRUE(before.starts_with("Wstrzymano · ")) << before;
  EXPECT_TRUE(after.starts_with("Wstrzymano · ")) << after;
  EXPECT_NE(after.find("queued"), std::string::npos) << after;
  // The scenario checked the time left after the resume against the job's time before.
  EXPECT_NE(r.log.find("time-left "), std::string::npos) << describe(r);
  for (const char* s : {"reload-before-kill.png", "reload-after-kill.png", "reload-time-left.png", "reload-history.png"})
    EXPECT_TRUE(fs::is_regular_file(artifact(s))) << s;

  // One job, ended as usual with every photograph done and written.
  auto store = store_at(data_folder());
  ASSERT_TRUE(store);
  auto page = (*store)->history_page(0);
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->size(), 1u) << page->dump();
  EXPECT_EQ((*page)[0]["status"], "completed") << page->dump();
  EXPECT_EQ((*page)[0]["done"], 6) << page->dump();
  size_t written = 0;
  for (const auto& e : fs::recursive_directory_iterator(out_)) {
    if (!e.is_regular_file()) continue;
    expect_webp(e.path());
    ++written;
  }
  EXPECT_EQ(written, 6u);
}

}  // namespace

// Tooltips with the real pointer resting while its control goes away. The page's
// own tooltips (a dialog's close button, a side-bar page) leave with their
// control and hand the toolkit no text, and the export folder's names the folder
// chosen while the pointer rested on it; a thumbnail's leaves when a click under
// the resting pointer opens the details dialog, and a step card's when the page
// scrolls. No page holds a `title` for the toolkit's tooltip. The pictures of the
// whole screen, in both appearances, show what remains. The toolkit's tooltip of
// a `title` is only recorded: whether it outlives its element is the web view's
// and the toolkit's.
TEST_F(WindowE2E, TooltipsLeaveWithTheirControls) {
  // The folders the export panel's chooser answers, two in each appearance.
  const WindowRun r = run("tooltips", {"/tmp/wybrane-light-1", "/tmp/wybrane-light-2", "/tmp/wybrane-dark-1",
                                       "/tmp/wybrane-dark-2", photos_.string()});
  ASSERT_TRUE(r.status == 0 && r.log.find("DONE") != std::string::npos) << describe(r);
  for (const char* appearance : {"light", "dark"}) {
    for (const char* moment : {"on-close", "after-close", "after-page", "after-folder-1", "after-folder-2"}) {
      const std::string line = std::string("native-tooltip-") + moment + " " + appearance + " \"\"";
      EXPECT_NE(r.log.find(line), std::string::npos) << line << describe(r);
    }
    for (const char* picture :
         {"title-shown", "title-removed", "close-shown", "close-gone", "page-shown", "folder-chosen"})
      EXPECT_TRUE(fs::exists(artifact(std::string("tooltips-") + appearance + "-" + picture + ".png"))) << picture;
  }
  for (const char* moment : {"on-thumbnail", "over-details", "on-edit", "after-scroll script", "after-scroll wheel"}) {
    const std::string line = std::string("native-tooltip-") + moment + " \"\"";
    EXPECT_NE(r.log.find(line), std::string::npos) << line << describe(r);
  }
  for (const char* picture :
       {"thumbnail-shown", "thumbnail-details", "edit-shown", "edit-scrolled-script", "edit-scrolled-wheel"})
    EXPECT_TRUE(fs::exists(artifact(std::string("tooltips-") + picture + ".png"))) << picture;
}
