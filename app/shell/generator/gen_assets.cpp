// Build step: embeds the front end's build output into the executable. Every file
// under the input folder becomes one Brotli-compressed entry keyed by its path in
// the page's address space ("/index.html", "/assets/x.js"); the module scripts that
// an HTML page loads get their SHA-256 hash source listed for that page's policy.
// Without an input folder a minimal built-in page stands in, so the program still
// builds and starts.
//
//   gen_assets <input folder> <output folder>
//
// Writes assets.bin (the compressed entries back to back), assets_data.cpp (which
// includes it) and assets_table.cpp; a file is rewritten only when its content
// changes, and nothing is compressed again while the input listing (paths, sizes,
// modification times) is unchanged.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;
  std::string bytes;
};

const char* kFallbackPage =
    "<!doctype html>\n<html lang=\"pl\">\n<head>\n<meta charset=\"UTF-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
    "<title>Quarvel by Corvantis</title>\n"
    "<script type=\"module\" crossorigin src=\"/assets/fallback.js\"></script>\n"
    "</head>\n<body>\n<div id=\"root\"><p>Quarvel</p></div>\n</body>\n</html>\n";
// Takes messages and tells the native side that the page is up, as the real
// front end does with its first command.
const char* kFallbackScript =
    "const q = window.__QUARVEL__;\n"
    "if (q && q.desktop) q.receive = () => {};\n"
    "if (q && q.desktop) q.postMessage(JSON.stringify("
    "{ kind: 'invoke', id: 'fallback:1', command: 'health', args: {} }));\n";

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return bool(in) || in.eof();
}

void write_if_changed(const fs::path& p, const std::string& content) {
  std::string old;
  if (fs::exists(p) && read_file(p, old) && old == content) return;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) {
    std::cerr << "gen_assets: cannot write " << p << "\n";
    std::exit(1);
  }
}

std::string base64(const unsigned char* data, size_t n) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    unsigned v = data[i] << 16 | (i + 1 < n ? data[i + 1] << 8 : 0) | (i + 2 < n ? data[i + 2] : 0);
    out += t[v >> 18 & 63];
    out += t[v >> 12 & 63];
    out += i + 1 < n ? t[v >> 6 & 63] : '=';
    out += i + 2 < n ? t[v & 63] : '=';
  }
  return out;
}

std::string sha256_source(const std::string& bytes) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return "'sha256-" + base64(d, sizeof d) + "'";
}

// The src of every <script ... type="module" ... src="..."> in a page.
std::vector<std::string> module_scripts(const std::string& html) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = html.find("<script", pos)) != std::string::npos) {
    size_t end = html.find('>', pos);
    if (end == std::string::npos) break;
    std::string tag = html.substr(pos, end - pos);
    pos = end;
    if (tag.find("module") == std::string::npos) continue;
    size_t s = tag.find("src=");
    if (s == std::string::npos || s + 5 > tag.size()) continue;
    char quote = tag[s + 4];
    if (quote != '"' && quote != '\'') continue;
    size_t e = tag.find(quote, s + 5);
    if (e == std::string::npos) continue;
    out.push_back(tag.substr(s + 5, e - s - 5));
  }
  return out;
}

std::string cxx_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\%03o", c);
      out += b;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gen_assets <input folder> <output folder>\n";
    return 2;
  }
  if (sodium_init() < 0) return 1;
  const fs::path in = argv[1], out = argv[2];
  fs::create_directories(out);

  // The listing decides whether anything has to be done.
  std::vector<fs::path> paths;
  std::error_code ec;
  const bool have_input = fs::is_directory(in, ec);
  if (have_input) {
    for (auto it = fs::recursive_directory_iterator(in, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_regular_file()) paths.push_back(it->path());
    }
    if (ec) {
      std::cerr << "gen_assets: cannot list " << in << ": " << ec.message() << "\n";
      return 1;
    }
  }
  std::sort(paths.begin(), paths.end());
  std::ostringstream listing;
  listing << "v1 " << (have_input ? in.string() : "<built-in>") << "\n";
  for (const auto& p : paths) {
    listing << p.string() << " " << fs::file_size(p) << " " << fs::last_write_time(p).time_since_epoch().count()
            << "\n";
  }
  const fs::path stamp = out / "assets.listing";
  std::string old_listing;
  if (fs::exists(out / "assets_table.cpp") && fs::exists(out / "assets.bin") && read_file(stamp, old_listing) &&
      old_listing == listing.str())
    return 0;

  std::vector<File> files;
  for (const auto& p : paths) {
    File f;
    f.key = "/" + fs::relative(p, in).generic_string();
    if (!read_file(p, f.bytes)) {
      std::cerr << "gen_assets: cannot read " << p << "\n";
      return 1;
    }
    files.push_back(std::move(f));
  }
  if (files.empty()) {
    files.push_back({"/index.html", kFallbackPage});
    files.push_back({"/assets/fallback.js", kFallbackScript});
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  std::string blob;
  std::ostringstream table;
  table << "// Generated by gen_assets; do not edit.\n#include \"shell/assets.hpp\"\n\n"
           "extern \"C\" const unsigned char quarvel_assets_blob[];\n\n"
           "namespace quarvel::shell {\n\nnamespace {\nconst Asset kAssets[] = {\n";
  for (const auto& f : files) {
    size_t cap = BrotliEncoderMaxCompressedSize(f.bytes.size());
    if (cap == 0) cap = f.bytes.size() + 1024;
    std::string z(cap, '\0');
    size_t zn = z.size();
    if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, f.bytes.size(),
                               reinterpret_cast<const uint8_t*>(f.bytes.data()), &zn,
                               reinterpret_cast<uint8_t*>(z.data()))) {
      std::cerr << "gen_assets: cannot compress " << f.key << "\n";
      return 1;
    }
    table << "    {" << cxx_string(f.key) << ", quarvel_assets_blob + " << blob.size() << ", " << zn << ", "
          << f.bytes.size() << "},\n";
    blob.append(z.data(), zn);
  }
  table << "};\n}  // namespace\n\nstd::span<const Asset> embedded_assets() { return kAssets; }\n\n"
           "context::ScriptHashes embedded_script_hashes() {\n  context::ScriptHashes h;\n";
  for (const auto& f : files) {
    if (!f.key.ends_with(".html")) continue;
    for (const auto& src : module_scripts(f.bytes)) {
      std::string key = src;
      if (!key.starts_with("/")) {
        // Relative to the page's folder.
        auto dir = fs::path(f.key).parent_path().generic_string();
        key = (dir == "/" ? "" : dir) + "/" + key;
      }
      auto it = std::find_if(files.begin(), files.end(), [&](const File& x) { return x.key == key; });
      if (it == files.end()) continue;  // served from elsewhere: nothing to hash
      table << "  h.pages[" << cxx_string(f.key) << "].push_back({context::HashKind::script, "
            << cxx_string(sha256_source(it->bytes)) << "});\n";
    }
  }
  table << "  return h;\n}\n\nbool embedded_fallback() { return " << (paths.empty() ? "true" : "false")
        << "; }\n\n}  // namespace quarvel::shell\n";
  if (blob.empty()) blob.push_back('\0');

  write_if_changed(out / "assets.bin", blob);
  // A top-level asm statement pulls the bytes in without a separate assembler step.
  write_if_changed(out / "assets_data.cpp",
                   "// Generated by gen_assets; do not edit.\n__asm__(\".section .rodata\\n.balign 16\\n"
                   ".global quarvel_assets_blob\\n.type quarvel_assets_blob, @object\\nquarvel_assets_blob:\\n"
                   ".incbin \\\"" +
                       (out / "assets.bin").string() +
                       "\\\"\\n.size quarvel_assets_blob, . - quarvel_assets_blob\\n.previous\");\n");
  write_if_changed(out / "assets_table.cpp", table.str());
  write_if_changed(stamp, listing.str());
  return 0;
}
