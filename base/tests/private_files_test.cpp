/*
 * Tests that tighten_own strips group and other permission bits only from plain files and folders
 * owned by the current user, without following a final link. Also tests that make_private_folder
 * creates a folder with mode 0700, tightens an existing one, uses a linked folder without touching
 * its target, and refuses a file with ENOTDIR. Each Scratch gives a case a fresh temporary folder
 * under umask 022 and removes it afterwards.
 */
#include "quarvel/base/private_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

namespace quarvel {
namespace {

namespace fs = std::filesystem;

struct Scratch {
  fs::path dir;
  // The member initializer sets umask 022 so that files and parent folders get known modes; the
  // destructor restores the previous umask.
  mode_t umask_before = ::umask(022);
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "quarvel-private-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the string's buffer must be writable.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
  }
  ~Scratch() {
    ::umask(umask_before);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string file(const std::string& name, mode_t mode) const {
    const std::string p = (dir / name).string();
    // The chmod that follows sets the exact mode whatever the umask is.
    std::ofstream(p) << "x";
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    return p;
  }
};

mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // lstat reports on a link itself rather than its target, and only the permission bits are
  // compared.
  return st.st_mode & 07777;
}

TEST(PrivateFiles, TightensOnlyOwnPlainFilesAndFolders) {
  struct Case {
    const char* what;
    bool needs_root;
    // Makes what stands at the path; returns the path handed over and the path
    // whose mode is then checked.
    std::function<std::pair<std::string, std::string>(const Scratch&)> make;
    // This is the mode expected afterwards: 0775 becomes 0700 because only the owner bits survive.
    mode_t after;
  };
  const Case cases[] = {
      {"own file", false,
       [](const Scratch& s) {
         auto p = s.file("f", 0644);
         return std::pair{p, p};
       },
       0600},
      {"own file, executable", false,
       [](const Scratch& s) {
         auto p = s.file("f", 0775);
         return std::pair{p, p};
       },
       0700},
      {"own folder", false,
       [](const Scratch& s) {
         const std::string p = (s.dir / "d").string();
         EXPECT_EQ(::mkdir(p.c_str(), 0755), 0);
         return std::pair{p, p};
       },
       0700},
      {"a link is not followed", false,
       [](const Scratch& s) {
         auto target = s.file("target", 0644);
         const std::string link = (s.dir / "link").string();
         fs::create_symlink(target, link);
         // The link is what gets handed over, but the target's mode is what must stay unchanged.
         return std::pair{link, target};
       },
       0644},
      {"another account's file", true,
       [](const Scratch& s) {
         auto p = s.file("theirs", 0644);
         // Changing the owner needs root, so this case is skipped for other users.
         EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         return std::pair{p, p};
       },
       0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    Scratch s;
    auto [given, checked] = c.make(s);
    tighten_own(given);
    EXPECT_EQ(mode_of(checked), c.after);
  }
  Scratch s;
  tighten_own((s.dir / "missing").string());  // nothing there, nothing done
}

TEST(PrivateFiles, FolderIsMadePrivateAndAnExistingOneTightened) {
  Scratch s;
  // The two missing parent folders are created as well.
  const std::string made = (s.dir / "a/b/app").string();
  ASSERT_TRUE(make_private_folder(made));
  EXPECT_EQ(mode_of(made), 0700u);
  EXPECT_EQ(mode_of((s.dir / "a/b").string()), 0755u);  // the parents by the umask

  // With the mode loosened again, a second call must tighten it back.
  ASSERT_EQ(::chmod(made.c_str(), 0755), 0);
  ASSERT_TRUE(make_private_folder(made));
  EXPECT_EQ(mode_of(made), 0700u);

  // A link to a folder is used, and its target left alone.
  const std::string elsewhere = (s.dir / "elsewhere").string();
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  fs::create_directory_symlink(elsewhere, s.dir / "linked");
  ASSERT_TRUE(make_private_folder((s.dir / "linked").string()));
  // The linked folder is accepted, and its target keeps 0755.
  EXPECT_EQ(mode_of(elsewhere), 0755u);

  const std::string plain = s.file("plain", 0644);
  // On Linux, 20 is ENOTDIR. The file's mode is checked next to show it was left untouched.
  EXPECT_EQ(make_private_folder(plain).error(), "Not a directory (os error 20)");
  EXPECT_EQ(mode_of(plain), 0644u);
  // A path below a file fails with the same text.
  EXPECT_EQ(make_private_folder(plain + "/below").error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace quarvel
