// Damaged copies of generated images, judged by every road and by the format
// library's own command-line tool on the same bytes. A copy the tool reports
// damaged must fail on every road; a copy it reads without a word must convert,
// with the tool's pixels. Seeds are fixed: a failure names the source, the seed
// and the offsets, and reproduces.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The shared fixtures, not this family's own fixtures.hpp of the same name.
#include "../support/fixtures.hpp"
#include "png_test_util.hpp"
#include "quarvel/core/analysis.hpp"
#include "quarvel/core/chain.hpp"
#include "quarvel/core/codec.hpp"
#include "quarvel/core/lossless.hpp"
#include "quarvel/core/ops.hpp"
#include "tiff_fixtures.hpp"

extern char** environ;

using namespace quarvel_core;
using quarvel_test::TempDir;

namespace {

// ---- The tools ----------------------------------------------------------------------

// The path of a program on PATH, or empty.
std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

// Every tool this test runs, with its Debian package; the skip message for the
// first one missing, or empty.
std::string missing_tool(std::initializer_list<std::pair<const char*, const char*>> tools) {
  for (auto [tool, package] : tools)
    if (on_path(tool).empty())
      return std::string(tool) + " is not installed (Debian package " + package +
             ", which scripts/install-deps installs): the damage verdicts cannot be compared";
  return {};
}

struct ToolRun {
  int exit = -1;  // the exit status, or -1 when it did not exit by itself
  std::string out, err;
};

std::string slurp(const std::string& path) {
  auto bytes = quarvel_core::read_file(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Runs the tool with its output and its messages in files of `dir`.
ToolRun run_tool(const std::vector<std::string>& argv, const TempDir& dir) {
  const std::string out = dir.file("tool.out"), err = dir.file("tool.err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  ToolRun r;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    r.err = "cannot start " + argv[0] + ": " + std::strerror(spawned);
    return r;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exit = WEXITSTATUS(status);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// The tool's verdict on one copy: whether it reported damage (what it said),
// and the pixels it decoded when it did not, as 8-bit RGB rows.
struct Verdict {
  bool damaged = false;
  std::string said;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

std::string said(const ToolRun& r) {
  std::string s = r.err.empty() ? r.out : r.err;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s + " (exit " + std::to_string(r.exit) + ")";
}

// libjpeg's warnings that lose nothing: it reads on exactly as it would have
// without the field it names. A JFIF version it does not know (the segment's
// layout is the same), an Adobe transform code it does not know (the colour
// space is taken from the components, as without the segment), and the
// progression fields of a sequential scan, which it does not use. libtiff
// passes them on as "JPEGLib: Warning, <text>.". libjpeg prints only the first
// warning of a decode, so one of these would hide any after it: in a JPEG file
// the flips cannot make them (a baseline file's only scan header lies before
// the damage, a progressive file's scans are not sequential); in a TIFF strip
// they can, and libtiff's libjpeg then hides the same from the engine.
bool harmless_jpeg_warning(std::string_view line) {
  if (line.starts_with("JPEGLib: Warning, ")) line.remove_prefix(18);
  static constexpr std::string_view kHarmless[] = {
      "Warning: unknown JFIF revision number",
      "Unknown Adobe color transform code",
      "Invalid SOS parameters for sequential JPEG",
  };
  return std::ranges::any_of(kHarmless, [&](std::string_view h) { return line.starts_with(h); });
}

// libtiff's warnings about tags whose loss changes nothing: a descriptive
// text, a vendor's block or a tag it does not know, read without its data or
// with text that misses its end. Such a tag, named in quotes, is dropped, or
// kept as it reads; the picture is the same either way.
bool harmless_tiff_warning(std::string_view line) {
  if (line.starts_with("TIFFReadDirectory: Warning, Unknown field with tag ")) return true;
  static constexpr std::string_view kTags[] = {"\"Software\"", "\"DateTime\"", "\"Artist\"", "\"Photoshop\"",
                                               "\"Tag 42112\""};
  const bool names_one = std::ranges::any_of(kTags, [&](std::string_view t) { return line.find(t) != line.npos; });
  return names_one && (line.ends_with("; tag ignored.") || line.ends_with("does not end in null byte."));
}

// Whether the tool's messages (one a line) hold anything but harmless warnings.
bool reports_damage(const std::string& messages, bool (*harmless)(std::string_view) = harmless_jpeg_warning) {
  for (size_t at = 0; at < messages.size();) {
    const size_t end = std::min(messages.find('\n', at), messages.size());
    const std::string_view line(messages.data() + at, end - at);
    at = end + 1;
    if (!line.empty() && !harmless(line)) return true;
  }
  return false;
}

bool harmless_libtiff_warning(std::string_view line) {
  return harmless_jpeg_warning(line) || harmless_tiff_warning(line);
}

// djpeg reports damage with its text on stderr ("Corrupt JPEG data: ...",
// "Premature end of JPEG file", "Invalid JPEG file structure: ..." and the
// like) and a non-zero exit: 1 after an error, 2 after a warning, which counts
// unless every warning is a harmless one. Its pixels are its
// default decode (the accurate integer IDCT, smooth chroma upsampling), the
// decode the engine's full-size JPEG road makes, so they must match exactly.
// The flips and cuts all lie after the first scan's header, where no warning
// is harmless (stray bytes between the header segments before it would be).
Verdict djpeg(const std::string& path, const TempDir& dir) {
  const std::string pnm = dir.file("djpeg.pnm");
  const ToolRun r = run_tool({"djpeg", "-pnm", "-outfile", pnm, path}, dir);
  Verdict v;
  v.damaged = reports_damage(r.err) || (r.exit != 0 && !(r.exit == 2 && !r.err.empty()));
  v.said = said(r);
  if (v.damaged) return v;
  // P6 (colour) or P5 (grey), maximum 255, one whitespace byte before the samples.
  const std::string f = slurp(pnm);
  char kind = 0;
  unsigned w = 0, h = 0, max = 0;
  int header = 0;
  if (std::sscanf(f.c_str(), "P%c %u %u %u%n", &kind, &w, &h, &max, &header) != 4 || max != 255) {
    v.damaged = true;
    v.said = "unreadable djpeg output";
    return v;
  }
  const size_t ch = kind == '6' ? 3 : 1, start = size_t(header) + 1;
  if (f.size() < start + size_t(w) * h * ch) {
    v.damaged = true;
    v.said = "short djpeg output";
    return v;
  }
  v.width = w;
  v.height = h;
  for (size_t i = 0; i < size_t(w) * h; ++i)
    for (size_t c = 0; c < 3; ++c) v.rgb.push_back(uint8_t(f[start + i * ch + (ch == 3 ? c : 0)]));
  return v;
}

// libtiff's tools print every warning and error of the library on stderr.
// tiffinfo -D reads every strip or tile, the engine's road for RGB and bilevel
// files; tiff2rgba reads the picture through libtiff's RGBA reader (the
// engine's road for YCbCr) and writes it out. Damage is a message from either
// but libjpeg's harmless warnings, or a non-zero exit. Both tools read the
// file mapped, where a tile past the end of a cut file fails with no message
// and neither says a word: libtiff's own read of every strip or tile (in this
// process) returning failure counts too. The RGBA reader converts nothing for
// RGB and bilevel files, and decodes JPEG through the same libjpeg and colour
// conversion as the engine's road, so its pixels must match exactly.
Verdict libtiff_tools(const std::string& path, const TempDir& dir) {
  Verdict v;
  const ToolRun info = run_tool({"tiffinfo", "-D", path}, dir);
  if (info.exit != 0 || reports_damage(info.err, harmless_libtiff_warning)) {
    v.damaged = true;
    v.said = "tiffinfo -D: " + said(info);
    return v;
  }
  if (!quarvel_test::libtiff_read(*quarvel_core::read_file(path), false).ok) {
    v.damaged = true;
    v.said = "libtiff: a strip or tile read failed without a message";
    return v;
  }
  const std::string rgba = dir.file("tiff2rgba.tif");
  const ToolRun conv = run_tool({"tiff2rgba", "-c", "none", "-n", path, rgba}, dir);
  if (conv.exit != 0 || reports_damage(conv.err, harmless_libtiff_warning)) {
    v.damaged = true;
    v.said = "tiff2rgba: " + said(conv);
    return v;
  }
  TIFF* t = TIFFOpen(rgba.c_str(), "r");
  uint32_t w = 0, h = 0;
  uint16_t spp = 0, bps = 0;
  if (!t || !TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h) ||
      !TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp) ||
      !TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps) || spp != 3 || bps != 8) {
    if (t) TIFFClose(t);
    v.damaged = true;
    v.said = "unreadable tiff2rgba output";
    return v;
  }
  v.width = w;
  v.height = h;
  v.rgb.resize(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    if (TIFFReadScanline(t, &v.rgb[size_t(y) * w * 3], y, 0) < 0) {
      v.damaged = true;
      v.said = "unreadable tiff2rgba output";
    }
  TIFFClose(t);
  return v;
}

// The PNG with only its critical chunks and its transparency (a file that
// pngcheck passed: every length is right).
Bytes pixel_chunks(const Bytes& png) {
  Bytes out(png.begin(), png.begin() + 8);
  for (size_t pos = 8; pos + 12 <= png.size();) {
    const size_t len = size_t(png[pos]) << 24 | size_t(png[pos + 1]) << 16 | size_t(png[pos + 2]) << 8 | png[pos + 3];
    const std::string_view type(reinterpret_cast<const char*>(&png[pos + 4]), 4);
    if ((type[0] >= 'A' && type[0] <= 'Z') || type == "tRNS")
      out.insert(out.end(), png.begin() + ptrdiff_t(pos), png.begin() + ptrdiff_t(pos + 12 + len));
    pos += 12 + len;
  }
  return out;
}

// pngcheck -q prints nothing for a file it finds whole and exits 0; a wrong
// checksum, a broken or short zlib stream, a chunk out of place or cut short
// is one line on stdout and a non-zero exit. It inflates the image data (so the
// zlib stream's own checksum is held) but hands out no pixels: those of a file
// it passes come from libspng, as 8-bit samples (the sources are 8-bit RGB),
// of the chunks that make them alone: libspng's cap on the number of chunks is
// no damage, other PNG readers have none.
Verdict pngcheck(const std::string& path, const TempDir& dir) {
  const ToolRun r = run_tool({"pngcheck", "-q", path}, dir);
  Verdict v;
  v.damaged = r.exit != 0 || !r.out.empty() || !r.err.empty();
  v.said = said(r);
  if (v.damaged) return v;
  const qv_test::Rgba16 px = qv_test::decode_rgba16(pixel_chunks(*quarvel_core::read_file(path)));
  if (!px.error.empty()) {
    v.damaged = true;
    v.said = "libspng: " + px.error;
    return v;
  }
  v.width = px.width;
  v.height = px.height;
  for (size_t i = 0; i < px.px.size(); ++i)
    if (i % 4 != 3) v.rgb.push_back(uint8_t(px.px[i] >> 8));
  return v;
}

// ---- Pixels ----------------------------------------------------------------------------

// An 8-bit image as RGB rows (grey repeated), or nothing for another layout.
std::optional<std::vector<uint8_t>> rgb_of(const Image& img) {
  const unsigned ch = channels(img.layout());
  if (bytes_per_sample(img.layout()) != 1) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(size_t(img.width()) * img.height() * 3);
  for (uint32_t y = 0; y < img.height(); ++y) {
    const uint8_t* p = img.row(y);
    for (uint32_t x = 0; x < img.width(); ++x, p += ch)
      for (unsigned c = 0; c < 3; ++c) out.push_back(ch >= 3 ? p[c] : p[0]);
  }
  return out;
}

// Empty when the image is the verdict's pixels; else where they first differ.
std::string pixel_difference(const Image& img, const Verdict& v) {
  if (img.width() != v.width || img.height() != v.height)
    return std::to_string(img.width()) + "x" + std::to_string(img.height()) + " where the tool decoded " +
           std::to_string(v.width) + "x" + std::to_string(v.height);
  const auto rgb = rgb_of(img);
  if (!rgb) return "layout " + std::string(layout_name(img.layout()));
  size_t differ = 0, first = SIZE_MAX;
  for (size_t i = 0; i < rgb->size(); ++i)
    if ((*rgb)[i] != v.rgb[i]) {
      ++differ;
      first = std::min(first, i);
    }
  if (!differ) return {};
  const size_t px = first / 3;
  return std::to_string(differ) + " samples differ from the tool's, the first at x " +
         std::to_string(px % v.width) + ", y " + std::to_string(px / v.width) + " (" +
         std::to_string((*rgb)[first]) + " where the tool has " + std::to_string(v.rgb[first]) + ")";
}

// ---- Sources and their damaged copies ------------------------------------------------

struct Region {
  size_t begin = 0, end = 0;
};

// Where the entropy-coded data starts (after the first SOS header) and ends
// (before EOI): the later scans' headers lie inside it. Stray bytes between
// header segments are stepped over.
Region jpeg_scan_data(const Bytes& jpeg) {
  size_t i = 2;
  while (i + 4 <= jpeg.size()) {
    if (jpeg[i] != 0xFF) {
      ++i;
      continue;
    }
    const size_t len = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
    if (jpeg[i + 1] == 0xDA) return {i + 2 + len, jpeg.size() - 2};
    i += 2 + len;
  }
  return {};
}

// The offsets of the strips, or of the tiles.
std::vector<uint32_t> tiff_block_offsets(const Bytes& tiff) {
  auto offsets = quarvel_test::tiff_values(tiff, TIFFTAG_STRIPOFFSETS);
  return offsets.empty() ? quarvel_test::tiff_values(tiff, TIFFTAG_TILEOFFSETS) : offsets;
}

// From the first strip's or tile's data to the end of the last.
Region tiff_block_data(const Bytes& tiff) {
  const auto offsets = tiff_block_offsets(tiff);
  auto counts = quarvel_test::tiff_values(tiff, TIFFTAG_STRIPBYTECOUNTS);
  if (counts.empty()) counts = quarvel_test::tiff_values(tiff, TIFFTAG_TILEBYTECOUNTS);
  Region r{SIZE_MAX, 0};
  for (size_t k = 0; k < offsets.size() && k < counts.size(); ++k) {
    r.begin = std::min<size_t>(r.begin, offsets[k]);
    r.end = std::max<size_t>(r.end, size_t(offsets[k]) + counts[k]);
  }
  return r.begin < r.end ? r : Region{};
}

// The body of the first chunk of this type (all IDAT chunks when "IDAT").
Region png_chunk_body(const Bytes& png, std::string_view type) {
  Region r{SIZE_MAX, 0};
  for (size_t pos = 8; pos + 12 <= png.size();) {
    const size_t len = size_t(png[pos]) << 24 | size_t(png[pos + 1]) << 16 | size_t(png[pos + 2]) << 8 | png[pos + 3];
    if (std::string_view(reinterpret_cast<const char*>(&png[pos + 4]), 4) == type) {
      r.begin = std::min(r.begin, pos + 8);
      r.end = std::max(r.end, pos + 8 + len);
      if (type != "IDAT") break;
    }
    pos += 12 + len;
  }
  return r.begin < r.end ? r : Region{};
}

// Where a chunk goes into a PNG: right after IHDR (before any PLTE), before the
// first IDAT (after any PLTE), or after the image data, before IEND.
enum class At { AfterHeader, BeforeData, AfterData };

struct Placed {
  At at;
  Bytes chunk;
};

// The PNG with these whole chunks put in their places, each place's in order.
Bytes png_with_chunks(const Bytes& png, const std::vector<Placed>& chunks) {
  const size_t header_end = 8 + 25, data = png_chunk_body(png, "IDAT").begin - 8, end = png.size() - 12;
  Bytes out;
  size_t from = 0;
  for (auto [at, until] : {std::pair{At::AfterHeader, header_end}, {At::BeforeData, data}, {At::AfterData, end}}) {
    out.insert(out.end(), png.begin() + ptrdiff_t(from), png.begin() + ptrdiff_t(until));
    for (const Placed& c : chunks)
      if (c.at == at) out.insert(out.end(), c.chunk.begin(), c.chunk.end());
    from = until;
  }
  out.insert(out.end(), png.begin() + ptrdiff_t(end), png.end());
  return out;
}

struct Source {
  std::string name;
  Bytes file;
  Region region;  // where the flips and cuts go
  uint32_t flips, cuts;  // how many copies of each
  // Bytes the tool judges each copy without, in file order: stray bytes between
  // JPEG header segments, which lose nothing, since libjpeg prints only its
  // first warning and theirs would hide any later one; PNG chunks that break
  // the format's rules, which the roads skip or leave out, since pngcheck stops
  // at the first fault it finds.
  std::vector<Region> unjudged = {};
};

struct Copy {
  std::string name;  // the source, the seed and the offsets
  Bytes file;
};

// The intact file, `flips` copies with 1 to 8 bytes changed at seeded offsets
// of the region (copy k from seed k), and `cuts` copies cut short at offsets
// spread over it.
std::vector<Copy> copies_of(const Source& s) {
  std::vector<Copy> out{{s.name + ", intact", s.file}};
  const size_t span = s.region.end - s.region.begin;
  if (!span) return out;
  for (uint32_t seed = 1; seed <= s.flips; ++seed) {
    qv_test::Rng rng(seed);
    Copy c{s.name + ", seed " + std::to_string(seed) + ": flipped at", s.file};
    for (uint32_t n = 1 + rng.next() % 8; n > 0; --n) {
      const size_t at = s.region.begin + rng.next() % span;
      c.file[at] ^= uint8_t(1 + rng.next() % 255);
      c.name += " " + std::to_string(at);
    }
    out.push_back(std::move(c));
  }
  for (uint32_t k = 1; k <= s.cuts; ++k) {
    const size_t at = s.region.begin + span * k / (s.cuts + 1);
    out.push_back({s.name + ", cut at " + std::to_string(at), Bytes(s.file.begin(), s.file.begin() + ptrdiff_t(at))});
  }
  return out;
}

// ---- The roads -------------------------------------------------------------------------

enum class Check { Pixels, Verdict, LosslessPixels, Inspection };

struct Road {
  const char* name;
  Pipeline pipeline;
  Check check;
};

Pipeline converting(uint32_t box) {
  Pipeline p;
  p.format = "png";
  p.quality = 90;
  // A box that every source fits when it does not resize.
  p.maxWidth = p.maxHeight = box ? box : 65535;
  p.resize = box != 0;
  p.output = "/nonexistent";
  p.workers = 1;
  return p;
}

// The full-size decode (pixels compared), the decode on the way into a resize to
// half the size (the scaled JPEG decode, PNG rows streamed into the resize), the
// inspection with its preview and, for JPEG and PNG, the lossless road keeping
// and stripping metadata, whose output decodes to the same pixels.
std::vector<Road> roads_for(ImageFormat format, uint32_t half) {
  std::vector<Road> roads = {{"full-size converting road", converting(0), Check::Pixels},
                             {"resizing converting road", converting(half), Check::Verdict},
                             {"inspection road", converting(half), Check::Inspection}};
  if (format != ImageFormat::Tiff) {
    Pipeline lossless = converting(0);
    lossless.format = format == ImageFormat::Jpeg ? "jpeg" : "png";
    lossless.losslessOptimize = true;
    roads.push_back({"lossless road", lossless, Check::LosslessPixels});
    lossless.stripMetadata = true;
    roads.push_back({"lossless road stripping metadata", lossless, Check::LosslessPixels});
  }
  return roads;
}

using ToolVerdict = std::function<Verdict(const std::string& path, const TempDir& dir)>;

// Every copy of every source through every road, held against the tool.
void hold_against_tool(const std::vector<Source>& sources, ImageFormat format, const ToolVerdict& tool) {
  TempDir dir;
  size_t copies = 0, damaged = 0;
  const char* name = format == ImageFormat::Jpeg ? "copy.jpg" : format == ImageFormat::Png ? "copy.png" : "copy.tif";
  for (const Source& source : sources) {
    ASSERT_FALSE(source.file.empty()) << source.name;
    ASSERT_LT(source.region.begin, source.region.end) << source.name << ": no data to damage";
    // The bytes the tool judges for a copy.
    auto judged = [&](Bytes file) {
      for (auto r = source.unjudged.rbegin(); r != source.unjudged.rend(); ++r)
        if (r->begin < file.size())
          file.erase(file.begin() + ptrdiff_t(r->begin), file.begin() + ptrdiff_t(std::min(r->end, file.size())));
      return dir.write(std::string("judged-") + name, file);
    };
    const Verdict intact = tool(judged(source.file), dir);
    ASSERT_FALSE(intact.damaged) << source.name << ": the tool reports the intact file: " << intact.said;
    const auto roads = roads_for(format, std::max(intact.width, intact.height) / 2);
    const size_t damaged_before = damaged, copies_before = copies;
    for (const Copy& copy : copies_of(source)) {
      const std::string path = dir.write(name, copy.file);
      const Verdict verdict = tool(judged(copy.file), dir);
      ++copies;
      damaged += verdict.damaged;
      for (const Road& road : roads) {
        const std::string where = copy.name + ", on the " + road.name;
        std::optional<std::string> failed;
        if (road.check == Check::LosslessPixels) {
          auto bytes = quarvel_core::lossless(path, road.pipeline);
          if (!bytes) {
            failed = bytes.error();
          } else if (!verdict.damaged && (*bytes != copy.file || !source.unjudged.empty())) {
            // The output judged whole and decoded by the same tool (the input's
            // own bytes only where the tool did not judge them whole already).
            const Verdict output = tool(dir.write(std::string("output-") + name, *bytes), dir);
            if (output.damaged)
              ADD_FAILURE() << where << ": the tool reports the output damaged: " << output.said;
            else if (output.width != verdict.width || output.height != verdict.height || output.rgb != verdict.rgb)
              ADD_FAILURE() << where << ": the output's pixels are not the input's";
          }
        } else if (road.check == Check::Inspection) {
          // The details with a preview fitted into half the size.
          auto details = inspect(path, road.pipeline.maxWidth);
          if (!details) failed = details.error();
        } else {
          auto img = transform(path, road.pipeline);
          if (!img)
            failed = img.error();
          else if (!verdict.damaged && road.check == Check::Pixels)
            if (std::string d = pixel_difference(*img, verdict); !d.empty())
              ADD_FAILURE() << where << ": the pixels are not the tool's: " << d;
        }
        if (verdict.damaged && !failed)
          ADD_FAILURE() << where << ": the tool reports damage (" << verdict.said << ") but the road succeeds";
        if (!verdict.damaged && failed)
          ADD_FAILURE() << where << ": the tool reads it without a word but the road fails: " << *failed;
      }
    }
    std::printf("%s: %zu copies, %zu of them reported damaged by the tool\n", source.name.c_str(),
                copies - copies_before, damaged - damaged_before);
  }
  // The copies must cover both verdicts, or the comparison tests one side only.
  EXPECT_GT(damaged, 0u);
  EXPECT_LT(damaged, copies);
}

}  // namespace

// Baseline, progressive (Huffman and arithmetic coded) and with a restart
// marker after every row of blocks, 4:2:0 colour from libjpeg.
TEST(DamageAgainstTools, JpegAgreesWithDjpeg) {
  if (auto missing = missing_tool({{"djpeg", "libjpeg-turbo-progs"}}); !missing.empty()) GTEST_SKIP() << missing;
  const Image photo = quarvel_test::photo(128, 96, PixelLayout::Rgb8, 7);
  std::vector<Source> sources;
  struct Kind {
    const char* name;
    quarvel_test::LibjpegOptions options;
    uint8_t stray_before = 0;  // five stray bytes before the first segment with this marker
  };
  const Kind kinds[] = {
      {"JPEG baseline", {}},
      {"JPEG progressive", {.progressive = true}},
      {"JPEG with restart markers", {.restart_rows = 1}},
      {"JPEG progressive with restart markers", {.progressive = true, .restart_rows = 1}},
      {"JPEG arithmetic progressive", {.progressive = true, .arithmetic = true}},
      // Stray bytes between header segments lose nothing: every road reads the file.
      {"JPEG baseline with stray bytes before its quantisation table", {}, 0xDB},
      {"JPEG progressive with stray bytes before its first Huffman table", {.progressive = true}, 0xC4},
  };
  for (const Kind& k : kinds) {
    Bytes file = quarvel_test::libjpeg_bytes(photo, k.options);
    std::vector<Region> stray;
    if (k.stray_before) {
      const size_t at = quarvel_test::jpeg_segment_at(file, k.stray_before);
      stray.push_back({at, at + 5});
      file = quarvel_test::jpeg_with_stray_bytes(file, k.stray_before, 5);
    }
    const Region region = jpeg_scan_data(file);
    sources.push_back({k.name, std::move(file), region, 28, 4, stray});
  }
  hold_against_tool(sources, ImageFormat::Jpeg, djpeg);
}

// RGB photographs in strips in every compression libtiff writes for them, in
// tiles and as subsampled YCbCr, bilevel pictures in fax codes, and
// photographs whose tags' data (a colour profile and XMP, which count;
// descriptive texts and private blocks, which do not) is damaged or cut.
TEST(DamageAgainstTools, TiffAgreesWithLibtiffTools) {
  if (auto missing =
          missing_tool({{"tiffinfo", "libtiff-tools"}, {"tiff2rgba", "libtiff-tools"}, {"tiffcp", "libtiff-tools"}});
      !missing.empty())
    GTEST_SKIP() << missing;
  TempDir dir;
  constexpr uint32_t kW = 64, kH = 48;
  const Image photo = quarvel_test::photo(kW, kH, PixelLayout::Rgb8, 3);
  std::vector<uint8_t> rgb;
  for (uint32_t y = 0; y < kH; ++y) rgb.insert(rgb.end(), photo.row(y), photo.row(y) + kW * 3);
  const std::vector<uint8_t> bilevel = quarvel_test::bilevel_rows(kW, kH);
  struct Kind {
    const char* name;
    uint16_t compression, photometric;
    bool tiled = false;
    uint32_t flips = 24;
    uint16_t planar = PLANARCONFIG_CONTIG;
    // Coded again by tiffcp with this -c setting: the horizontal predictor,
    // which libtiff's own writer leaves to its caller.
    const char* recode = nullptr;
  };
  // RGB strips are read by libtiff's strip reader, tiles by its tile reader,
  // YCbCr (JPEG with 2 x 2 chroma) by its RGBA reader.
  const Kind kinds[] = {
      {"TIFF uncompressed", COMPRESSION_NONE, PHOTOMETRIC_RGB},
      {"TIFF LZW", COMPRESSION_LZW, PHOTOMETRIC_RGB},
      {"TIFF LZW in tiles", COMPRESSION_LZW, PHOTOMETRIC_RGB, true},
      {"TIFF LZW in planes", COMPRESSION_LZW, PHOTOMETRIC_RGB, false, 24, PLANARCONFIG_SEPARATE},
      {"TIFF LZW with the horizontal predictor", COMPRESSION_NONE, PHOTOMETRIC_RGB, false, 24, PLANARCONFIG_CONTIG,
       "lzw:2"},
      {"TIFF deflate with the horizontal predictor", COMPRESSION_NONE, PHOTOMETRIC_RGB, false, 24,
       PLANARCONFIG_CONTIG, "zip:2"},
      {"TIFF deflate", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB},
      // Few flips of literal runs make libtiff say a word: more copies.
      {"TIFF PackBits", COMPRESSION_PACKBITS, PHOTOMETRIC_RGB, false, 48},
      {"TIFF JPEG", COMPRESSION_JPEG, PHOTOMETRIC_RGB},
      {"TIFF JPEG YCbCr", COMPRESSION_JPEG, PHOTOMETRIC_YCBCR},
      {"TIFF fax G3", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE},
      {"TIFF fax G4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE},
  };
  std::vector<Source> sources;
  for (const Kind& k : kinds) {
    const bool fax = k.photometric == PHOTOMETRIC_MINISWHITE;
    // Whole strips only (the height a multiple of the strip's), so every byte
    // of strip data decodes into the picture.
    quarvel_test::TiffSpec spec{k.photometric,
                                fax ? uint16_t(1) : uint16_t(8),
                                fax ? uint16_t(1) : uint16_t(3),
                                k.planar,
                                k.compression,
                                SAMPLEFORMAT_UINT,
                                k.tiled,
                                {},
                                {},
                                k.compression == COMPRESSION_JPEG ? 16u : 8u};
    Bytes file = quarvel_test::write_tiff(spec, kW, kH, fax ? bilevel : rgb);
    if (k.recode) {
      const std::string in = dir.write("plain.tif", file), out = dir.file("recoded.tif");
      const ToolRun r = run_tool({"tiffcp", "-c", k.recode, "-r", "8", in, out}, dir);
      ASSERT_EQ(r.exit, 0) << k.name << ": " << said(r);
      file = *quarvel_core::read_file(out);
    }
    // libtiff writes its directory after the strips, where a cut takes the
    // directory first: the strips move behind it, as many writers lay them out.
    const size_t blocks = tiff_block_offsets(file).size();
    for (size_t i = 0; i < blocks; ++i) quarvel_test::set_tiff_block(file, i, quarvel_test::tiff_block(file, i));
    const Region region = tiff_block_data(file);
    sources.push_back({k.name, std::move(file), region, k.flips, 4});
  }
  // The photograph in one strip, then the directory with `more` tags, whose
  // data is the file's last bytes.
  auto rgb_strip_with = [&](std::vector<quarvel_test::TiffTag> more) {
    std::vector<quarvel_test::TiffTag> tags = {{TIFFTAG_IMAGEWIDTH, 4, {kW}},
                                               {TIFFTAG_IMAGELENGTH, 4, {kH}},
                                               {TIFFTAG_BITSPERSAMPLE, 3, {8, 8, 8}},
                                               {TIFFTAG_COMPRESSION, 3, {COMPRESSION_NONE}},
                                               {TIFFTAG_PHOTOMETRIC, 3, {PHOTOMETRIC_RGB}},
                                               {TIFFTAG_STRIPOFFSETS, 4, {quarvel_test::kTagDataAt}},
                                               {TIFFTAG_SAMPLESPERPIXEL, 3, {3}},
                                               {TIFFTAG_ROWSPERSTRIP, 4, {kH}},
                                               {TIFFTAG_STRIPBYTECOUNTS, 4, {uint32_t(rgb.size())}}};
    tags.insert(tags.end(), more.begin(), more.end());
    return quarvel_test::tiff_from_tags(tags, rgb);
  };
  // A colour profile and XMP after the directory, the file's last bytes, the
  // strip before them: a cut there loses a tag and no pixel.
  {
    std::vector<uint32_t> xmp(200), icc(300);
    for (size_t i = 0; i < xmp.size(); ++i) xmp[i] = uint32_t("<x:xmpmeta/>"[i % 12]);
    for (size_t i = 0; i < icc.size(); ++i) icc[i] = uint32_t(i * 31 % 251);
    Bytes file = rgb_strip_with({{TIFFTAG_XMLPACKET, 1, xmp}, {TIFFTAG_ICCPROFILE, 7, icc}});
    const Region tags{file.size() - xmp.size() - icc.size(), file.size()};
    sources.push_back({"TIFF with a colour profile and XMP, their data damaged", std::move(file), tags, 8, 4});
  }
  // Descriptive texts, Photoshop's block and a private tag libtiff does not
  // know after the directory, the file's last bytes: a cut or a flip there
  // changes nothing of the picture.
  {
    using quarvel_test::tiff_text;
    const std::vector<uint32_t> software = tiff_text("a scanner's own writer, version 2.1.7");
    const std::vector<uint32_t> date = tiff_text("2024:05:06 07:08:09");
    const std::vector<uint32_t> artist = tiff_text("someone who scanned a ledger's pages");
    const std::vector<uint32_t> photoshop(120, 0x38);
    const std::vector<uint32_t> metadata = tiff_text("<GDALMetadata><Item name=\"scale\">0.5</Item></GDALMetadata>");
    Bytes file = rgb_strip_with({{TIFFTAG_SOFTWARE, 2, software},
                                 {TIFFTAG_DATETIME, 2, date},
                                 {TIFFTAG_ARTIST, 2, artist},
                                 {TIFFTAG_PHOTOSHOP, 1, photoshop},
                                 {42112, 2, metadata}});
    // Each block padded to an even length.
    size_t blocks = 0;
    for (size_t n : {software.size(), date.size(), artist.size(), photoshop.size(), metadata.size()})
      blocks += n + (n & 1);
    const Region tags{file.size() - blocks, file.size()};
    sources.push_back({"TIFF with descriptive and private tags, their data damaged", std::move(file), tags, 12, 6});
  }
  hold_against_tool(sources, ImageFormat::Tiff, libtiff_tools);
}

// The chunk with this type and body, its checksum right.
Bytes chunk(std::string_view type, std::string_view body) {
  return quarvel_test::png_chunk(type, quarvel_test::bytes_of(body));
}

// Where each of these whole chunks lies in the file (their first occurrences),
// in file order.
std::vector<Region> chunks_in(const Bytes& file, const std::vector<Placed>& chunks) {
  std::vector<Region> out;
  for (const Placed& c : chunks) {
    const size_t at = size_t(std::search(file.begin(), file.end(), c.chunk.begin(), c.chunk.end()) - file.begin());
    out.push_back({at, at + c.chunk.size()});
  }
  std::sort(out.begin(), out.end(), [](const Region& a, const Region& b) { return a.begin < b.begin; });
  return out;
}

// The engine's own PNG and an interlaced one, damaged in their image data, one
// damaged in a text chunk, a valid PNG of many small text chunks, one damaged
// or cut after its rows (the last checksums, text and IEND), and one with
// chunks that break the format's rules before and after its image data, which
// the tool judges each copy without.
TEST(DamageAgainstTools, PngAgreesWithPngcheck) {
  using namespace std::string_view_literals;
  if (auto missing = missing_tool({{"pngcheck", "pngcheck"}}); !missing.empty()) GTEST_SKIP() << missing;
  const Image photo = quarvel_test::photo(96, 64, PixelLayout::Rgb8, 5);
  const Bytes png = quarvel_test::encode_bytes(photo, ImageFormat::Png);
  const Bytes text = chunk("tEXt", "Comment\0generated"sv);
  const Bytes with_text = png_with_chunks(png, {{At::BeforeData, text}});
  const Bytes many_texts = png_with_chunks(png, std::vector<Placed>(10000, {At::BeforeData, text}));
  // Adam7 rows, decoded pass by pass.
  quarvel_test::RawPng raw;
  raw.width = photo.width();
  raw.height = photo.height();
  raw.interlaced = true;
  for (uint32_t y = 0; y < photo.height(); ++y)
    raw.samples.insert(raw.samples.end(), photo.row(y), photo.row(y) + photo.width() * 3);
  const Bytes interlaced = quarvel_test::raw_png(raw);
  // Text after the image data, before IEND; damage from the last image data
  // chunk's checksum to the file's end leaves every row whole.
  const Bytes text_after = png_with_chunks(png, {{At::AfterData, text}});
  const Region after_rows{png_chunk_body(text_after, "IDAT").end, text_after.size()};
  const std::vector<Placed> broken = {
      {At::AfterHeader, chunk("gAMA", "\0\0\1"sv)},
      {At::BeforeData, chunk("pHYs", "\0\0\x0b\x13\0\0\x0b\x13\2"sv)},
      {At::BeforeData, chunk("tEXt", "\0no keyword"sv)},
      {At::AfterData, chunk("pHYs", "\0\0\x0b\x13\0\0\x0b\x13\1"sv)},
      {At::AfterData, chunk("tIME", "\x07\xe8\x0d\x01\0\0\0"sv)},
  };
  const Bytes with_broken = png_with_chunks(png, broken);
  const std::vector<Source> sources = {
      {"PNG, image data damaged", png, png_chunk_body(png, "IDAT"), 24, 6},
      {"PNG interlaced, image data damaged", interlaced, png_chunk_body(interlaced, "IDAT"), 16, 4},
      {"PNG, text chunk damaged", with_text, png_chunk_body(with_text, "tEXt"), 8, 2},
      {"PNG with 10000 text chunks", many_texts, png_chunk_body(many_texts, "IDAT"), 4, 2},
      {"PNG, damaged after its rows", text_after, after_rows, 12, 6},
      {"PNG with chunks that break the rules, image data damaged", with_broken, png_chunk_body(with_broken, "IDAT"), 16,
       4, chunks_in(with_broken, broken)},
  };
  hold_against_tool(sources, ImageFormat::Png, pngcheck);
}

namespace {

// Empty when both images show the same RGBA pixels; else where they differ.
std::string rgba_difference(const Image& a, const Image& b) {
  const Image x = to_rgba8(a), y = to_rgba8(b);
  if (x.width() != y.width() || x.height() != y.height())
    return std::to_string(x.width()) + "x" + std::to_string(x.height()) + " against " + std::to_string(y.width()) +
           "x" + std::to_string(y.height());
  for (uint32_t row = 0; row < x.height(); ++row)
    if (std::memcmp(x.row(row), y.row(row), size_t(x.width()) * 4) != 0)
      return "row " + std::to_string(row) + " differs";
  return {};
}

}  // namespace

// Known ancillary chunks that break the format's rules, in their length, their
// content, their count or their place, alone and all at once, as an RGB and a
// palette image. Each lossless road (keeping and stripping metadata) refuses
// exactly what the decoding road refuses, with its text; where the decoding
// road reads the file, they leave the broken chunk out, and the output passes
// pngcheck whole with the decoding road's pixels. pngcheck names the fault of
// each source that breaks a rule it knows.
TEST(DamageAgainstTools, PngChunksBreakingTheRulesGoAsTheDecodingRoadJudges) {
  using namespace std::string_view_literals;
  if (auto missing = missing_tool({{"pngcheck", "pngcheck"}}); !missing.empty()) GTEST_SKIP() << missing;
  const Image photo = quarvel_test::photo(40, 24, PixelLayout::Rgb8, 9);
  const Bytes rgb = quarvel_test::encode_bytes(photo, ImageFormat::Png);
  quarvel_test::RawPng indexed;
  indexed.width = 24;
  indexed.height = 16;
  indexed.color_type = 3;
  indexed.plte = {200, 10, 10, 10, 200, 10, 10, 10, 200, 90, 90, 90};
  for (uint32_t i = 0; i < indexed.width * indexed.height; ++i) indexed.samples.push_back(uint8_t(i / 5 % 4));
  const Bytes palette = quarvel_test::raw_png(indexed);
  // A colour key the photograph shows, and a sound colour profile.
  const std::string key = {'\0', char(photo.row(0)[0]), '\0', char(photo.row(0)[1]), '\0', char(photo.row(0)[2])};
  const Bytes profile = [] {
    Bytes body = quarvel_test::bytes_of("a profile\0\0"sv);
    const Bytes z = quarvel_test::zlib_of(Bytes(300, 7));
    body.insert(body.end(), z.begin(), z.end());
    return quarvel_test::png_chunk("iCCP", body);
  }();
  const Bytes phys = chunk("pHYs", "\0\0\x0b\x13\0\0\x0b\x13\1"sv), gama = chunk("gAMA", "\0\0\xb1\x8f"sv),
              time = chunk("tIME", "\x07\xe8\x01\x02\x03\x04\x05"sv);
  // A zero-length chunk of every known kind, each where it may stand.
  auto empty_of_every_kind = [](bool exif) {
    std::vector<Placed> v;
    for (const char* t : {"cHRM", "gAMA", "iCCP", "sBIT", "sRGB", "cICP", "mDCv", "cLLi"})
      v.push_back({At::AfterHeader, chunk(t, "")});
    for (const char* t : {"tRNS", "bKGD", "hIST", "pHYs", "sPLT", "oFFs", "pCAL", "sCAL", "sTER", "tIME", "tEXt",
                          "zTXt", "iTXt", "gIFg"})
      v.push_back({At::BeforeData, chunk(t, "")});
    if (exif) v.push_back({At::BeforeData, chunk("eXIf", "")});
    return v;
  };
  struct Case {
    const char* name;
    bool indexed;
    std::vector<Placed> chunks;
    bool refused = false;        // by the decoding road
    bool pngcheck_names = true;  // a rule pngcheck knows
  };
  const Case cases[] = {
      // Lengths.
      {"gAMA of 3 bytes", false, {{At::AfterHeader, chunk("gAMA", "\0\0\1"sv)}}},
      {"cHRM of 31 bytes", false, {{At::AfterHeader, chunk("cHRM", std::string(31, '\1'))}}},
      {"sRGB of 2 bytes", false, {{At::AfterHeader, chunk("sRGB", "\0\0"sv)}}},
      {"sBIT of 4 bytes in an RGB image", false, {{At::AfterHeader, chunk("sBIT", "\5\5\5\5"sv)}}},
      {"pHYs of 8 bytes", false, {{At::BeforeData, chunk("pHYs", std::string(8, '\1'))}}},
      {"tIME of 6 bytes", false, {{At::BeforeData, chunk("tIME", "\x07\xe8\1\1\0\0"sv)}}},
      {"bKGD of 2 bytes in an RGB image", false, {{At::BeforeData, chunk("bKGD", "\0\x10"sv)}}},
      {"bKGD of 2 bytes in a palette image", true, {{At::BeforeData, chunk("bKGD", "\0\1"sv)}}},
      {"tRNS of 4 bytes in an RGB image", false, {{At::BeforeData, chunk("tRNS", "\0\0\0\0"sv)}}},
      {"tRNS longer than the palette", true, {{At::BeforeData, chunk("tRNS", "\0\x40\x80\xc0\xff"sv)}}},
      {"hIST shorter than the palette", true, {{At::BeforeData, chunk("hIST", "\0\1\0\2"sv)}}},
      // Content.
      {"gAMA of 0", false, {{At::AfterHeader, chunk("gAMA", "\0\0\0\0"sv)}}},
      {"sRGB with an unknown intent", false, {{At::AfterHeader, chunk("sRGB", "\7"sv)}}},
      {"cHRM beyond the CIE plane",
       false,
       {{At::AfterHeader, chunk("cHRM", std::string("\0\1\x24\xf8\0\0\xa0\x28"sv) + std::string(24, '\0'))}}},
      {"sBIT of 0 bits", false, {{At::AfterHeader, chunk("sBIT", "\0\5\5"sv)}}},
      {"sBIT beyond the bit depth", true, {{At::AfterHeader, chunk("sBIT", "\x09\5\5"sv)}}},
      {"pHYs in an unknown unit", false, {{At::BeforeData, chunk("pHYs", "\0\0\x0b\x13\0\0\x0b\x13\2"sv)}}},
      {"tIME in month 13", false, {{At::BeforeData, chunk("tIME", "\x07\xe8\x0d\1\0\0\0"sv)}}},
      {"bKGD outside the palette", true, {{At::BeforeData, chunk("bKGD", "\x09"sv)}}},
      {"iCCP without a keyword", false, {{At::AfterHeader, chunk("iCCP", "\0\0\x78\x9c\3\0\0\0\0\1"sv)}}},
      {"iCCP compressed by an unknown method",
       false,
       {{At::AfterHeader, chunk("iCCP", "icc\0\1\x78\x9c\3\0\0\0\0\1"sv)}}},
      {"tEXt without a keyword", false, {{At::BeforeData, chunk("tEXt", "\0text"sv)}}},
      {"tEXt after the image data without a keyword", false, {{At::AfterData, chunk("tEXt", "\0text"sv)}}},
      {"tEXt with a leading space in its keyword", false, {{At::BeforeData, chunk("tEXt", " Comment\0text"sv)}}},
      {"tEXt with two spaces in its keyword", false, {{At::BeforeData, chunk("tEXt", "A  comment\0text"sv)}}},
      {"tEXt with a keyword of 80 characters", false, {{At::BeforeData, chunk("tEXt", std::string(80, 'K') + '\0')}}},
      {"tEXt with a control character in its keyword", false, {{At::BeforeData, chunk("tEXt", "Co\x01ment\0text"sv)}}},
      {"tEXt with a NUL in its text", false, {{At::BeforeData, chunk("tEXt", "Comment\0te\0xt"sv)}}},
      {"zTXt without a keyword", false, {{At::BeforeData, chunk("zTXt", "\0\0\x78\x9c\3\0\0\0\0\1"sv)}}},
      {"zTXt compressed by an unknown method",
       false,
       {{At::BeforeData, chunk("zTXt", "Comment\0\1\x78\x9c\3\0\0\0\0\1"sv)}}},
      {"iTXt without a keyword", false, {{At::BeforeData, chunk("iTXt", "\0\0\0\0\0text"sv)}}},
      {"iTXt with an unknown compression flag", false, {{At::BeforeData, chunk("iTXt", "Comment\0\2\0\0\0text"sv)}}},
      {"sPLT of 7-bit samples", false, {{At::BeforeData, chunk("sPLT", "colours\0\7\0\0\0\0\0\0"sv)}}},
      {"sPLT with a part of an entry", false, {{At::BeforeData, chunk("sPLT", "colours\0\x08\0\0\0\0\0\0\0"sv)}}},
      // Counts.
      {"pHYs twice", false, {{At::BeforeData, phys}, {At::BeforeData, chunk("pHYs", std::string(8, '\0') + '\1')}}},
      {"gAMA twice", false, {{At::AfterHeader, gama}, {At::AfterHeader, chunk("gAMA", "\0\1\0\0"sv)}}},
      {"tIME twice", false, {{At::BeforeData, time}, {At::AfterData, time}}},
      {"iCCP twice", false, {{At::AfterHeader, profile}, {At::AfterHeader, profile}}},
      {"eXIf twice",
       false,
       {{At::BeforeData, chunk("eXIf", "MM\0*\0\0\0\x08\0\0"sv)},
        {At::AfterData, chunk("eXIf", "II*\0\x08\0\0\0\0\0"sv)}}},
      {"bKGD twice",
       false,
       {{At::BeforeData, chunk("bKGD", "\0\1\0\2\0\3"sv)}, {At::BeforeData, chunk("bKGD", std::string(6, '\0'))}}},
      {"tRNS twice",
       false,
       {{At::BeforeData, chunk("tRNS", key)}, {At::BeforeData, chunk("tRNS", std::string(6, '\0'))}}},
      {"a broken tRNS, then a sound one",
       false,
       {{At::BeforeData, chunk("tRNS", "\0\0"sv)}, {At::BeforeData, chunk("tRNS", key)}}},
      {"sRGB beside a profile", false, {{At::AfterHeader, chunk("sRGB", "\0"sv)}, {At::AfterHeader, profile}}},
      // Places.
      {"pHYs after the image data", false, {{At::AfterData, phys}}},
      {"sPLT after the image data", false, {{At::AfterData, chunk("sPLT", "colours\0\x08\1\2\3\4\0\5"sv)}}},
      // PLTE after a tRNS, which the decoding road refuses and pngcheck lets pass.
      {"tRNS before a suggested palette",
       false,
       {{At::AfterHeader, chunk("tRNS", key)}, {At::AfterHeader, chunk("PLTE", "\1\2\3"sv)}},
       true,
       false},
      // All at once: libpng's crasher of zero-length chunks, with its eXIf, which
      // the decoding road refuses, and without.
      {"zero-length chunks of every kind", true, empty_of_every_kind(true), true},
      {"zero-length chunks of every kind but eXIf", true, empty_of_every_kind(false)},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = png_with_chunks(c.indexed ? palette : rgb, c.chunks);
    const std::string path = dir.write("source.png", file);
    if (c.pngcheck_names) {
      EXPECT_TRUE(pngcheck(path, dir).damaged) << "pngcheck passes the source";
    }
    auto decoded = transform(path, converting(0));
    EXPECT_EQ(bool(decoded), !c.refused) << (decoded ? "the decoding road reads it" : decoded.error());
    for (bool strip : {false, true}) {
      SCOPED_TRACE(strip ? "stripping metadata" : "keeping metadata");
      Pipeline lossless = converting(0);
      lossless.losslessOptimize = true;
      lossless.stripMetadata = strip;
      auto out = quarvel_core::lossless(path, lossless);
      if (!decoded) {
        EXPECT_FALSE(out) << "the decoding road refuses the file: " << decoded.error();
        if (!out) {
          EXPECT_EQ(out.error(), decoded.error());
        }
        continue;
      }
      if (!out) {
        ADD_FAILURE() << "the decoding road reads the file, the lossless road fails: " << out.error();
        continue;
      }
      const Verdict checked = pngcheck(dir.write("output.png", *out), dir);
      EXPECT_FALSE(checked.damaged) << checked.said;
      auto shown = decode_bytes(*out);
      EXPECT_TRUE(shown) << shown.error();
      if (shown) {
        EXPECT_EQ(rgba_difference(*decoded, *shown), "");
      }
    }
  }
}
