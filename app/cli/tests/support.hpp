#pragma once
// Helpers of the command line's tests: a temporary folder, images made in code,
// and a run of the real executable with captured output.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quarvel/core/codec.hpp"
#include "quarvel/core/image.hpp"

extern char** environ;

namespace quarvel::testing {

namespace fs = std::filesystem;

#ifdef QUARVEL_BINARY
inline const std::string kBinary = QUARVEL_BINARY;
#endif

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "qv-cli-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

inline void write_file(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A small RGB picture with some structure, encoded in `format`.
inline std::string image_bytes(uint32_t w, uint32_t h, unsigned seed,
                               quarvel_core::ImageFormat format = quarvel_core::ImageFormat::Png) {
  quarvel_core::Image img(w, h, quarvel_core::PixelLayout::Rgb8);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = img.row(y);
    for (uint32_t x = 0; x < w; ++x) {
      row[3 * x] = static_cast<uint8_t>(x * 3 + seed);
      row[3 * x + 1] = static_cast<uint8_t>(y * 5 + seed * 7);
      row[3 * x + 2] = static_cast<uint8_t>((x ^ y) + seed * 13);
    }
  }
  quarvel_core::MemorySink sink;
  auto s = quarvel_core::encode(img, sink, format, 90);
  if (!s) return {};
  auto& b = sink.bytes();
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

inline void write_png(const std::string& path, uint32_t w = 24, uint32_t h = 16, unsigned seed = 1) {
  write_file(path, image_bytes(w, h, seed));
}

// A PNG whose header reads but whose pixel data is cut off: the scan keeps it,
// decoding fails.
inline void write_truncated_png(const std::string& path) {
  std::string b = image_bytes(64, 64, 3);
  write_file(path, b.substr(0, 60));
}

// A pipeline file's text: PNG at quality 80 into `output`, one worker, no resize;
// `extra` adds members (",\"key\":value").
inline std::string pipeline_json(const std::string& output, const std::string& extra = "") {
  return R"({"format":"png","quality":80,"maxWidth":4000,"maxHeight":4000,"resize":false,"crop":false,"output":")" +
         output + R"(","workers":1)" + extra + "}";
}

struct ProcessRun {
  int code = -1;
  std::string out, err;
};

// Runs program with argv (argv[0] included), env overrides (nullopt unsets) and
// stdin from a file with `input`.
inline ProcessRun run_program(const std::string& program, const std::vector<std::string>& argv,
                              const std::map<std::string, std::optional<std::string>>& env = {},
                              const std::string& input = "", const std::string& cwd = "") {
  TempDir io;
  write_file(io / "in", input);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, (io / "in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, (io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, (io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v)
      vars[k] = *v;
    else
      vars.erase(k);
  }
  std::vector<std::string> envs;
  for (const auto& [k, v] : vars) envs.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);
  pid_t pid;
  ProcessRun r;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, args.data(), envp.data()) != 0) return r;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_file(io / "out");
  r.err = read_file(io / "err");
  return r;
}

// A stand-in worker's shell script: `before`, then each line printed with its line
// feed (lines hold no single quote), then `after`.
inline std::string printing_script(const std::vector<std::string>& lines, const std::string& before,
                                   const std::string& after) {
  std::string s = before;
  for (const auto& l : lines) s += "printf '%s\\n' '" + l + "'; ";
  return s + after;
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

}  // namespace quarvel::testing
