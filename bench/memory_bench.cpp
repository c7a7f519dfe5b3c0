// bench-deps: quarvel_core
// Peak memory of each road against the job's memory limit: `quarvel --cli` runs
// one job per road as a child, and its peak resident memory (its worker's
// included, from wait4) is printed over the job's `memoryMb`. A road stays
// within its limit, or refuses the file that cannot fit with "Memory limit
// exceeded"; a ratio above 1.00 on a road that published is a fault.
//
//   memory_bench [--quarvel PATH] [--dir PATH]
// The executable defaults to ../app/quarvel beside this program. The
// photographs are made in code once and kept in --dir.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "batch_corpus.hpp"
#include "bench_tools.hpp"
#include "quarvel/core/codec.hpp"
#include "quarvel/core/image.hpp"
#include "quarvel/core/ops.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quarvel_core;

struct Options {
  std::string quarvel;
  std::string dir = (fs::temp_directory_path() / "quarvel-memory-bench").string();
};

// A photograph in the given layout: the RGB picture, 16-bit samples spread
// over their range, with alpha a smooth ramp across it.
Image photo_in(uint32_t w, uint32_t h, uint32_t seed, PixelLayout layout) {
  Image rgb = batch_bench::photo_like(w, h, seed);
  if (layout == PixelLayout::Rgb8) return rgb;
  const unsigned n = channels(layout);
  const bool wide = bytes_per_sample(layout) == 2;
  Image out(w, h, layout);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* s = rgb.row(y);
    uint8_t* d8 = out.row(y);
    uint16_t* d16 = reinterpret_cast<uint16_t*>(out.row(y));
    for (uint32_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < n; ++c) {
        const unsigned v = c < 3 ? s[3 * x + c] : 64 + (x * 191) / w;
        if (wide)
          d16[n * x + c] = uint16_t(v * 257 + (x + y + c) % 251);
        else
          d8[n * x + c] = uint8_t(v);
      }
  }
  return out;
}

// A photograph of w x h, made once and written in `format`. It is made in a
// child process: a child started by vfork shares this process's pages until it
// runs the executable, so this process stays small for its peak not to count
// as theirs.
std::string photo(const Options& o, uint32_t w, uint32_t h, uint32_t seed, PixelLayout layout, ImageFormat format) {
  fs::create_directories(o.dir + "/photos");
  const std::string path = o.dir + "/photos/" + std::to_string(w) + "x" + std::to_string(h) + "-" +
                           std::to_string(seed) + "-" + std::string(layout_name(layout)) + "." +
                           std::string(format_pipeline_name(format));
  if (fs::exists(path)) return path;
  const pid_t pid = ::fork();
  if (pid == 0) {
    MemorySink sink;
    if (!encode(photo_in(w, h, seed, layout), sink, format, 92)) std::_Exit(1);
    batch_bench::write_file(path, sink.bytes());
    std::_Exit(0);
  }
  if (!bench_tools::wait(pid).ok) {
    std::fprintf(stderr, "cannot make %s\n", path.c_str());
    std::exit(1);
  }
  return path;
}

struct Road {
  const char* name;
  std::vector<std::string> inputs;
  unsigned memory_mb;
  unsigned threads;
  // The pipeline's members after the common ones (no leading comma).
  std::string members;
  unsigned box = 16000;
};

std::string pipeline_text(const Road& r, const std::string& output) {
  const std::string t = std::to_string(r.threads);
  return R"({"quality":85,"maxWidth":)" + std::to_string(r.box) + R"(,"maxHeight":)" + std::to_string(r.box) +
         R"(,"crop":false,"output":")" + output + R"(","workers":)" + t + "," + r.members +
         R"(,"runtime":{"cpuThreads":)" + t + R"(,"collision":"overwrite","memoryMb":)" + std::to_string(r.memory_mb) +
         "}}";
}

struct Outcome {
  long peak_kib = 0;
  bool published = false;
  bool refused_for_memory = false;
  bool other_failure = false;
};

Outcome run_road(const Options& o, const Road& r, const fs::path& work, const std::string& data) {
  const fs::path out = work / "out";
  std::error_code ec;
  fs::remove_all(out, ec);
  fs::create_directories(out);
  const std::string pipeline_file = (work / "pipeline.json").string();
  std::ofstream(pipeline_file) << pipeline_text(r, out.string());
  std::vector<std::string> argv{o.quarvel, "--cli", "--pipeline", pipeline_file};
  for (const auto& p : r.inputs) {
    argv.push_back("--input");
    argv.push_back(p);
  }
  const std::string log = (work / "cli.out").string();
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = bench_tools::start({argv, {"XDG_DATA_HOME=" + data, "QUARVEL_PRIORITY"}, false, false, fd});
  const bench_tools::Exit x = bench_tools::wait(pid);
  ::close(fd);
  Outcome result;
  result.peak_kib = x.peak_kib;
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  result.refused_for_memory = text.find("Memory limit exceeded") != std::string::npos;
  result.published = x.ok;
  result.other_failure = !x.ok && !result.refused_for_memory;
  if (result.other_failure) std::fprintf(stderr, "%s: %s\n", r.name, text.substr(0, 600).c_str());
  return result;
}

// Peak resident memory of this process so far (VmHWM), in bytes.
uint64_t high_water() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return uint64_t(std::stoull(line.substr(6))) * 1024;
  return 0;
}

// What one encoder holds beyond the image it is given, the encoded bytes
// included, per pixel of that image: measured in a fresh child, so that no
// memory freed before counts.
double encoder_bytes_per_pixel(ImageFormat format, PixelLayout layout) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  constexpr uint32_t w = 4000, h = 3000;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    Image rgb = batch_bench::photo_like(w, h, 7);
    Image img = layout == PixelLayout::Rgb8 ? std::move(rgb) : to_layout(rgb, layout);
    rgb = Image();
    // The peak restarts from what is resident now, the image alone.
    std::ofstream("/proc/self/clear_refs") << "5";
    const uint64_t before = high_water();
    MemorySink sink;
    const bool ok = bool(encode(img, sink, format, 85));
    const double per_pixel = ok ? double(high_water() - before) / (double(w) * h) : -1;
    (void)!::write(pipe_fds[1], &per_pixel, sizeof per_pixel);
    std::_Exit(0);
  }
  ::close(pipe_fds[1]);
  double per_pixel = -1;
  if (::read(pipe_fds[0], &per_pixel, sizeof per_pixel) != sizeof per_pixel) per_pixel = -1;
  ::close(pipe_fds[0]);
  bench_tools::wait(pid);
  return per_pixel;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  o.quarvel = bench_tools::built_quarvel();
  for (bench_tools::Args a(argc, argv); a.next();) {
    if (a.is("--quarvel"))
      o.quarvel = a.value();
    else if (a.is("--dir"))
      o.dir = a.value();
    else
      a.unknown();
  }
  bench_tools::require_quarvel(o.quarvel);

  const auto jpeg = [&](uint32_t w, uint32_t h, uint32_t seed) {
    return photo(o, w, h, seed, PixelLayout::Rgb8, ImageFormat::Jpeg);
  };
  const std::string large = jpeg(8000, 6000, 1);
  const std::string rgba = photo(o, 4000, 4000, 2, PixelLayout::Rgba8, ImageFormat::Png);
  const std::string rgba16 = photo(o, 4000, 3000, 6, PixelLayout::Rgba16, ImageFormat::Png);
  const std::string tiff16 = photo(o, 4000, 3000, 7, PixelLayout::Rgb16, ImageFormat::Tiff);
  const std::vector<std::string> three = {jpeg(4000, 3000, 3), jpeg(4000, 3000, 4), jpeg(4000, 3000, 5)};
  const std::string as_is = R"("resize":false,"convert":true)";
  const std::string lossless_jpeg = R"("resize":false,"losslessOptimize":true,"format":"jpeg")";
  const std::string lossless_png = R"("resize":false,"losslessOptimize":true,"format":"png")";
  const std::string operations =
      R"("resize":false,"convert":true,"rotation":90,"saturation":10,"brightness":5,"sharpen":1.0,)"
      R"("outputFormats":["png","jpeg","webp","tiff"],"operationOrder":["rotate","color","sharpen"])";
  const std::vector<Road> roads = {
      {"8000x6000 JPEG to PNG", {large}, 600, 1, as_is + R"(,"format":"png")"},
      {"8000x6000 JPEG to JPEG", {large}, 600, 1, as_is + R"(,"format":"jpeg")"},
      {"8000x6000 JPEG to WebP", {large}, 600, 1, as_is + R"(,"format":"webp")"},
      {"8000x6000 JPEG to TIFF", {large}, 600, 1, as_is + R"(,"format":"tiff")"},
      {"8000x6000 JPEG, four formats, rotate, colour, sharpen", {large}, 600, 1, operations + R"(,"format":"png")"},
      {"8000x6000 JPEG fit 2000 to JPEG", {large}, 600, 4, R"("resize":true,"convert":true,"format":"jpeg")", 2000},
      {"4000x3000 JPEG lossless", {three[0]}, 64, 1, lossless_jpeg},
      {"4000x4000 RGBA PNG lossless", {rgba}, 64, 1, lossless_png},
      {"4000x4000 RGBA PNG to WebP", {rgba}, 600, 1, as_is + R"(,"format":"webp")"},
      {"4000x3000 16-bit RGBA PNG to PNG", {rgba16}, 600, 1, as_is + R"(,"format":"png")"},
      {"4000x3000 16-bit RGBA PNG to JPEG", {rgba16}, 600, 1, as_is + R"(,"format":"jpeg")"},
      {"4000x3000 16-bit RGBA PNG lossless", {rgba16}, 600, 1, lossless_png},
      {"4000x3000 16-bit RGB TIFF to TIFF", {tiff16}, 600, 1, as_is + R"(,"format":"tiff")"},
      {"4000x3000 JPEG lossless", {three[0]}, 128, 1, lossless_jpeg},
      {"4000x4000 RGBA PNG lossless", {rgba}, 256, 1, lossless_png},
      {"4000x3000 JPEG, four formats, rotate, colour, sharpen", {three[0]}, 600, 1, operations + R"(,"format":"png")"},
      {"three 4000x3000 JPEG to WebP, 3 threads", three, 600, 3, as_is + R"(,"format":"webp")"},
      {"three 4000x3000 JPEG to PNG, 3 threads", three, 600, 3, as_is + R"(,"format":"png")"},
      {"three 4000x3000 JPEG to WebP, 3 threads", three, 1400, 3, as_is + R"(,"format":"webp")"},
      {"three 4000x3000 JPEG fit 2048 to WebP, 3 threads", three, 600, 3,
       R"("resize":true,"convert":true,"format":"webp")", 2048},
  };

  std::printf("encoder working memory beyond its image, encoded bytes included (4000x3000 photograph):\n");
  const struct {
    const char* name;
    ImageFormat format;
  } encoders[] = {
      {"JPEG", ImageFormat::Jpeg}, {"PNG", ImageFormat::Png}, {"WebP", ImageFormat::WebP}, {"TIFF", ImageFormat::Tiff}};
  for (const auto& e : encoders)
    std::printf("  %-5s RGB %5.1f B/px   RGBA %5.1f B/px\n", e.name,
                encoder_bytes_per_pixel(e.format, PixelLayout::Rgb8),
                encoder_bytes_per_pixel(e.format, PixelLayout::Rgba8));

  std::string tmpl = (fs::temp_directory_path() / "qv-memory-bench-XXXXXX").string();
  const fs::path work = ::mkdtemp(tmpl.data());
  const std::string data = bench_tools::data_home(work);
  std::printf("%-56s %9s %9s %7s  %s\n", "road", "peak MiB", "limit MiB", "ratio", "outcome");
  int over = 0;
  for (const Road& r : roads) {
    const Outcome x = run_road(o, r, work, data);
    const double peak = double(x.peak_kib) / 1024;
    const double ratio = peak / double(r.memory_mb);
    const char* outcome = x.published            ? "published"
                          : x.refused_for_memory ? "refused: Memory limit exceeded"
                                                 : "failed otherwise";
    std::printf("%-56s %9.0f %9u %7.2f  %s\n", r.name, peak, r.memory_mb, ratio, outcome);
    if (x.published && ratio > 1.0) ++over;
  }
  std::printf("roads that published above their limit: %d\n", over);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
