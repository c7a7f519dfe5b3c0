// fuzz-deps: quarvel_analysis
// The EXIF listing over arbitrary bytes: as a whole file (container search) and
// as a bare TIFF-structured block. Must never crash, hang or read out of bounds.
// Given no bytes it runs a few generated camera-like blocks, so the replay of an
// empty corpus still walks the reader's main paths.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quarvel/core/analysis.hpp"

namespace {

void run(std::span<const uint8_t> bytes) {
  if (auto fields = quarvel_core::read_exif(bytes))
    for (auto& f : *fields) (void)f.value.size();
  (void)quarvel_core::read_exif_block(bytes);
}

// IFD0 with Make, Orientation and an Exif pointer; the Exif IFD with ExposureTime.
std::vector<uint8_t> seed_block(bool be) {
  std::vector<uint8_t> b;
  auto put = [&](uint32_t v, int w) {
    for (int k = 0; k < w; ++k) b.push_back(uint8_t(v >> (be ? 8 * (w - 1 - k) : 8 * k)));
  };
  if (be)
    b = {'M', 'M', 0, 42};
  else
    b = {'I', 'I', 42, 0};
  put(8, 4);
  put(3, 2);
  put(0x010F, 2), put(2, 2), put(4, 4), b.insert(b.end(), {'A', 'b', 'c', 0});
  put(0x0112, 2), put(3, 2), put(1, 4), put(6, 2), put(0, 2);
  put(0x8769, 2), put(4, 2), put(1, 4), put(50, 4);
  put(0, 4);
  put(1, 2);
  put(0x829A, 2), put(5, 2), put(1, 4), put(68, 4);
  put(0, 4);
  put(1, 4), put(125, 4);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    for (bool be : {false, true}) {
      auto block = seed_block(be);
      run(block);
      std::vector<uint8_t> jpeg = {
          0xFF, 0xD8, 0xFF, 0xE1, uint8_t((block.size() + 8) >> 8), uint8_t(block.size() + 8), 'E', 'x',
          'i',  'f',  0,    0};
      jpeg.insert(jpeg.end(), block.begin(), block.end());
      jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0, 2, 0xFF, 0xD9});
      run(jpeg);
    }
    return 0;
  }
  run({data, size});
  return 0;
}
