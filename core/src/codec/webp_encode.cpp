// WebP through libwebp: the lossless encoder with ICCP and EXIF chunks.
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <memory>
#include <string>

#include "codec/formats.hpp"
#include "quarvel/core/ops.hpp"

namespace quarvel_core::codec {

// Lossless effort (libwebp's lossless preset 0..9); see the codec benchmark.
constexpr int kWebPLosslessLevel = 1;

namespace {

// Both out-of-memory codes share one text; any code not listed falls back to the generic failure
// message.
std::string encode_text(WebPEncodingError e) {
  switch (e) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "WebP encoder: out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "WebP encoder: image dimensions exceed 16383 pixels";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "WebP encoder: file too big";
    case VP8_ENC_ERROR_BAD_WRITE:
      return "WebP encoder: write failed";
    default:
      return "WebP encoder: encoding failed";
  }
}

// Carries the sink through pic->custom_ptr, which libwebp passes back to sink_writer with each
// piece of output.
struct WriterCtx {
  Sink* sink;
};
// Exceptions must not cross libwebp's C frames, so a throwing sink is turned into a 0 return,
// which makes WebPEncode stop and fail.
int sink_writer(const uint8_t* data, size_t size, const WebPPicture* pic) {
  try {
    static_cast<WriterCtx*>(pic->custom_ptr)->sink->write({data, size});
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace

Status webp_encode(const Image& in, Sink& sink, const CarriedMetadata& metadata) {
  // Only layouts with one byte per sample pass; a 16-bit or float layout fails here with its name
  // in the message.
  if (bytes_per_sample(in.layout()) != 1)
    return quarvel::fail("WebP encoder: the pixel layout " + std::string(layout_name(in.layout())) +
                         " cannot be stored; only 8-bit layouts can");
  // libwebp imports only RGB or RGBA, so grey layouts are widened into a copy held here, and img
  // then refers to either that copy or the input.
  std::optional<Image> converted;
  if (in.layout() == PixelLayout::L8)
    converted = to_layout(in, PixelLayout::Rgb8);
  else if (in.layout() == PixelLayout::La8)
    converted = to_layout(in, PixelLayout::Rgba8);
  const Image& img = converted ? *converted : in;

  WebPConfig config;
  if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, kWebPLosslessLevel))
    return quarvel::fail("WebP encoder: library version mismatch");
  // Keeps the RGB values under fully transparent pixels instead of letting the encoder change
  // them.
  config.exact = 1;
  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return quarvel::fail("WebP encoder: library version mismatch");
  // Frees the picture's ARGB buffer on every return after import.
  std::unique_ptr<WebPPicture, void (*)(WebPPicture*)> guard(&pic, WebPPictureFree);
  pic.use_argb = 1;
  // Clamped to 2^30 so the conversion to int cannot overflow before the dimension check below
  // rejects the size.
  pic.width = int(std::min<uint32_t>(img.width(), 1u << 30));
  pic.height = int(std::min<uint32_t>(img.height(), 1u << 30));
  if (img.width() > WEBP_MAX_DIMENSION || img.height() > WEBP_MAX_DIMENSION)
    return quarvel::fail(encode_text(VP8_ENC_ERROR_BAD_DIMENSION));
  int ok = img.layout() == PixelLayout::Rgba8 ? WebPPictureImportRGBA(&pic, img.data(), int(img.row_bytes()))
                                              : WebPPictureImportRGB(&pic, img.data(), int(img.row_bytes()));
  if (!ok) return quarvel::fail(encode_text(pic.error_code));

  // With metadata, the bitstream is collected in memory first so the mux can rebuild the container
  // with the extra chunks; without it, libwebp writes straight to the sink.
  WriterCtx ctx{&sink};
  WebPMemoryWriter mem;
  WebPMemoryWriterInit(&mem);
  std::unique_ptr<WebPMemoryWriter, void (*)(WebPMemoryWriter*)> mem_guard(&mem, WebPMemoryWriterClear);
  if (metadata.any()) {
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &mem;
  } else {
    pic.writer = sink_writer;
    pic.custom_ptr = &ctx;
  }
  if (!WebPEncode(&config, &pic)) return quarvel::fail(encode_text(pic.error_code));
  if (!metadata.any()) return {};

  WebPData bitstream{mem.mem, mem.size};
  // With copy_data 0 the mux refers to mem's bytes; mem_guard is declared earlier, so it is
  // destroyed after mux.
  std::unique_ptr<WebPMux, void (*)(WebPMux*)> mux(WebPMuxCreate(&bitstream, 0), WebPMuxDelete);
  if (!mux) return quarvel::fail("WebP encoder: cannot add metadata");
  if (metadata.icc) {
    WebPData d{metadata.icc->data(), metadata.icc->size()};
    if (WebPMuxSetChunk(mux.get(), "ICCP", &d, 1) != WEBP_MUX_OK)
      return quarvel::fail("WebP encoder: cannot add the ICC profile");
  }
  if (metadata.exif) {
    WebPData d{metadata.exif->data(), metadata.exif->size()};
    if (WebPMuxSetChunk(mux.get(), "EXIF", &d, 1) != WEBP_MUX_OK)
      return quarvel::fail("WebP encoder: cannot add the EXIF block");
  }
  WebPData out{nullptr, 0};
  if (WebPMuxAssemble(mux.get(), &out) != WEBP_MUX_OK) return quarvel::fail("WebP encoder: cannot add metadata");
  // Frees the assembled file after it is written, also when the sink's write throws.
  std::unique_ptr<WebPData, void (*)(WebPData*)> out_guard(&out, WebPDataClear);
  sink.write({out.bytes, out.size});
  return {};
}

}  // namespace quarvel_core::codec
