// bench-deps: quarvel_analysis
// How long a user waits for the single-image analyses of a 12 MP photo: the
// details view (inspect at a list-thumbnail edge and at a details edge with the
// EXIF listing), the size estimate for common pipelines and the comparison.
// Prints milliseconds per call and, where installed, the ratio to vips and
// ImageMagick making a comparable thumbnail from the same file.
#include "bench_tools.hpp"
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "quarvel/core/analysis.hpp"
#include "quarvel/core/codec.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace quarvel_core;

double time_ms(const std::function<bool()>& f, int reps) {
  double best = 1e300;
  for (int i = 0; i < reps; ++i) {
    auto t0 = Clock::now();
    if (!f()) {
      std::fprintf(stderr, "operation failed\n");
      std::exit(1);
    }
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

// A photo-like 4000 x 3000 image: gradients with fine texture, so the JPEG is of
// realistic size, carrying a small EXIF block.
Bytes make_photo() {
  Image img(4000, 3000, PixelLayout::Rgb8);
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < img.height(); ++y) {
    uint8_t* row = img.row(y);
    for (uint32_t x = 0; x < img.width(); ++x) {
      seed = seed * 1103515245u + 12345u;
      const int noise = int((seed >> 16) & 31) - 16;
      row[3 * x + 0] = uint8_t(std::clamp(int(x * 255 / 3999) + noise, 0, 255));
      row[3 * x + 1] = uint8_t(std::clamp(int(y * 255 / 2999) + noise, 0, 255));
      row[3 * x + 2] = uint8_t(std::clamp(int(((x / 40) ^ (y / 40)) & 1 ? 200 : 60) + noise, 0, 255));
    }
  }
  // II header, IFD0 with Make and Orientation.
  Bytes exif = {'I', 'I', 42, 0,    8,    0, 0, 0, 2, 0, 0x0F, 0x01, 2, 0, 4, 0, 0, 0, 'Q',
                'v', 'l', 0,  0x12, 0x01, 3, 0, 1, 0, 0, 0,    1,    0, 0, 0, 0, 0, 0, 0};
  CarriedMetadata meta;
  meta.exif = exif;
  MemorySink sink;
  if (!encode(img, sink, ImageFormat::Jpeg, 90, meta)) std::exit(1);
  return sink.take();
}

// Runs a reference tool by argument list (no shell) and returns its wall time.
double tool_ms(std::vector<std::string> args, int reps) {
  return time_ms([&] { return bench_tools::run(args); }, reps);
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("quarvel-analysis-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string photo = (dir / "photo.jpg").string();
  {
    Bytes bytes = make_photo();
    std::ofstream(photo, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::printf("12 MP JPEG: 4000 x 3000, %zu bytes\n", bytes.size());
  }
  const int reps = 3;

  const double inspect_small = time_ms([&] { return inspect(photo, 128).has_value(); }, reps);
  const double inspect_large = time_ms([&] { return inspect(photo, 800).has_value(); }, reps);
  std::printf("inspect edge 128 (list thumbnail):   %8.1f ms\n", inspect_small);
  std::printf("inspect edge 800 (details, EXIF):    %8.1f ms\n", inspect_large);

  Pipeline web;
  web.format = "jpeg";
  web.quality = 80;
  web.maxWidth = 1920;
  web.maxHeight = 1080;
  web.resize = true;
  Pipeline full = web;
  full.resize = false;
  Pipeline multi = web;
  multi.outputFormats = {"webp", "jpeg"};
  struct Named {
    const char* name;
    const Pipeline* p;
  };
  for (auto [name, p] : {Named{"estimate jpeg q80, resize to 1920x1080", &web},
                         Named{"estimate jpeg q80, full size", &full}, Named{"estimate webp + jpeg, resize", &multi}}) {
    const double ms = time_ms([&] { return estimate(photo, *p).has_value(); }, reps);
    std::printf("%-38s %8.1f ms\n", name, ms);
  }
  const double cmp = time_ms([&] { return compare(photo, web).has_value(); }, reps);
  std::printf("%-38s %8.1f ms\n", "compare jpeg q80, resize", cmp);

  const std::string thumb = (dir / "thumb.png").string();
  if (bench_tools::have("vips")) {
    const double v = tool_ms({"vips", "thumbnail", photo, thumb, "800"}, reps);
    std::printf("vips thumbnail 800 to PNG:            %8.1f ms (inspect 800 / vips = %.2f)\n", v, inspect_large / v);
  }
  if (bench_tools::have("convert")) {
    const double c = tool_ms({"convert", photo, "-thumbnail", "800x800", thumb}, reps);
    std::printf("convert -thumbnail 800 to PNG:        %8.1f ms (inspect 800 / convert = %.2f)\n", c,
                inspect_large / c);
  }
  if (bench_tools::have("djpeg")) {
    const double d = tool_ms({"djpeg", "-outfile", "/dev/null", photo}, reps);
    std::printf("djpeg full decode:                    %8.1f ms (inspect 800 / djpeg = %.2f)\n", d, inspect_large / d);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
