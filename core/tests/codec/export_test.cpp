// The export's metadata policy: what is carried from which source into which output.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "quarvel/core/codec.hpp"
#include "quarvel/core/encode.hpp"
#include "quarvel/core/ops.hpp"

using namespace quarvel_core;
using namespace quarvel_test;

namespace {

// The refusal returned when EXIF must be carried into TIFF.
const std::string kTiffExif =
    "This output codec cannot preserve EXIF: The decoder does not support the format feature EXIF metadata is "
    "not supported for this format";
// The refusal returned when "all" is asked of a source holding XMP or IPTC.
const std::string kXmpText =
    "This encoder cannot preserve every XMP/IPTC field. Choose Basic metadata or retain the original format "
    "losslessly.";

// Builds a pipeline with the metadata mode string, profile and orientation choices, a target size
// (0 for none) and a quality.
Pipeline pipeline(std::string metadata, bool profile, bool orientation = true, uint64_t target = 0,
                  uint8_t quality = 85) {
  Pipeline p;
  p.quality = quality;
  p.targetBytes = target;
  RuntimeOptions r;
  r.metadata = std::move(metadata);
  r.preserveColorProfile = profile;
  r.preserveOrientation = orientation;
  p.runtime = r;
  return p;
}

const Bytes kIcc = bytes_of("an ICC profile stand-in of some length");

// A source in the format, carrying the profile and (where the container has one) EXIF with orientation 6.
Bytes source(ImageFormat f, const Image& img) {
  Bytes exif = exif_block(false, 6);
  // TIFF takes no EXIF, so its source carries only the profile.
  if (f == ImageFormat::Tiff) return encode_bytes(img, f, 90, {kIcc, std::nullopt});
  return encode_bytes(img, f, 90, {kIcc, exif});
}

}  // namespace

TEST(Export, PolicyTableOverSourcesAndOutputs) {
  TempDir dir;
  Image img = photo(40, 30);
  const ImageFormat formats[] = {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::WebP, ImageFormat::Tiff};
  for (ImageFormat src : formats) {
    std::string path = dir.write(std::string("src.") + std::string(format_pipeline_name(src)), source(src, img));
    bool src_exif = src != ImageFormat::Tiff;
    for (ImageFormat out : formats)
      for (const char* md : {"none", "basic", "all"})
        for (bool profile : {false, true}) {
          SCOPED_TRACE(std::string(format_record_name(src)) + " -> " + std::string(format_record_name(out)) + " " + md +
                       (profile ? " +profile" : ""));
          // The profile is carried only when requested and the mode is not "none".
          bool want_icc = profile && std::string(md) != "none";
          // EXIF is carried only under "all", and only from a source that has it; into TIFF, this
          // is refused.
          bool want_exif = std::string(md) == "all" && src_exif;
          auto r = encode_export(img, out, pipeline(md, profile), path);
          if (want_exif && out == ImageFormat::Tiff) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), kTiffExif);
            continue;
          }
          ASSERT_TRUE(r) << r.error();
          auto meta = read_metadata(*r, out);
          ASSERT_TRUE(meta) << meta.error();
          EXPECT_EQ(meta->icc.has_value(), want_icc);
          if (want_icc) {
            EXPECT_EQ(*meta->icc, kIcc);
          }
          EXPECT_EQ(meta->exif.has_value(), want_exif);
          if (want_exif) {
            Bytes upright = exif_block(false, 1);  // the orientation value reset, nothing else
            EXPECT_EQ(*meta->exif, upright);
          }
          if (!want_icc && !want_exif) {
            // When nothing is carried, the export is byte-identical to a plain encode at the
            // pipeline's quality of 85.
            EXPECT_EQ(*r, *encode_target(img, out, 85, 0));
          } else if (out != ImageFormat::Jpeg) {
            // Carrying metadata changes the lossless layouts: WebP decodes as Rgb8 because the
            // image is opaque, and PNG and TIFF decode as Rgba8.
            EXPECT_EQ(decode_ok(*r).layout(), out == ImageFormat::WebP ? PixelLayout::Rgb8 : PixelLayout::Rgba8);
          }
        }
  }
}

TEST(Export, OrientationKeptWhenPixelsWereNotTurned) {
  TempDir dir;
  Image img = photo(8, 8);
  std::string path = dir.write("s.jpg", source(ImageFormat::Jpeg, img));
  auto r = encode_export(img, ImageFormat::Jpeg, pipeline("all", false, false), path);
  ASSERT_TRUE(r) << r.error();
  // With preserveOrientation off, the pixels were not turned, so orientation 6 is kept rather than
  // reset to 1.
  EXPECT_EQ(read_metadata(*r, ImageFormat::Jpeg)->exif, exif_block(false, 6));
}

TEST(Export, XmpOrIptcRefusedOnlyForAll) {
  TempDir dir;
  Image img = photo(8, 8);
  Bytes jpeg = encode_bytes(img, ImageFormat::Jpeg, 90, {kIcc, std::nullopt});
  // The lengths are given so that the embedded NUL bytes stay in the payloads.
  Bytes xmp_payload = bytes_of(std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41));
  Bytes iptc_payload =
      bytes_of(std::string("Photoshop 3.0\0"
                           "8BIM\x04\x04\0\0\0\0\0\x04\x1c\x02\x00\x00",
                           30));
  Bytes xmp_itxt = bytes_of(std::string("XML:com.adobe.xmp\0\0\0\0\0<x:xmpmeta/>", 34));
  const std::pair<std::string, Bytes> sources[] = {
      {"x.jpg", jpeg_with_segment(jpeg, 0xE1, xmp_payload)},
      {"i.jpg", jpeg_with_segment(jpeg, 0xED, iptc_payload)},
      {"x.png", png_with_chunk(encode_bytes(img, ImageFormat::Png), "iTXt", xmp_itxt)},
      {"x.webp", webp_with_chunks(encode_bytes(img, ImageFormat::WebP), {{"XMP ", bytes_of("<x:xmpmeta/>")}})},
  };
  for (const auto& [name, bytes] : sources) {
    SCOPED_TRACE(name);
    std::string path = dir.write(name, bytes);
    // The format comes from recognise() with the file name.
    auto md = read_metadata(bytes, *recognise(bytes, name).format);
    ASSERT_TRUE(md);
    EXPECT_TRUE(md->xmp || md->iptc);
    // Also when the output keeps the source's own format.
    EXPECT_EQ(encode_export(img, *recognise(bytes, name).format, pipeline("all", false), path).error(), kXmpText);
    // "basic" with a profile still succeeds on the same source.
    EXPECT_TRUE(encode_export(img, ImageFormat::Png, pipeline("basic", true), path));
  }
}

TEST(Export, WhenTheSourceIsReadAgain) {
  Image img = photo(8, 8);
  const std::string gone = "/nonexistent/source.jpg";
  // Nothing may be carried: the source is not opened.
  EXPECT_TRUE(encode_export(img, ImageFormat::Png, pipeline("basic", false), gone));
  // A default Pipeline carries nothing either.
  EXPECT_TRUE(encode_export(img, ImageFormat::Png, Pipeline{}, gone));
  // A profile may be carried: the source is opened even though "none" carries nothing.
  EXPECT_EQ(encode_export(img, ImageFormat::Png, pipeline("none", true), gone).error(),
            "No such file or directory (os error 2)");
  // "all" opens the source for its EXIF, even without a profile.
  EXPECT_EQ(encode_export(img, ImageFormat::Png, pipeline("all", false), gone).error(),
            "No such file or directory (os error 2)");
  TempDir dir;
  std::string gif = dir.write("a.jpg", bytes_of("GIF89a...."));
  // The file is named .jpg, but the error names Gif, so the format comes from the bytes.
  EXPECT_EQ(encode_export(img, ImageFormat::Png, pipeline("all", false), gif).error(),
            "The image format Gif is not supported");
  Pipeline bad = pipeline("everything", true);
  // An unknown mode is refused as invalid settings before the missing file matters.
  EXPECT_EQ(encode_export(img, ImageFormat::Png, bad, gone).error(), "Invalid runtime settings");
}

TEST(Export, TargetSizeWithCarriedMetadata) {
  TempDir dir;
  Image img = photo(64, 64);
  std::string path = dir.write("s.png", source(ImageFormat::Png, img));
  auto png = encode_export(img, ImageFormat::Png, pipeline("basic", true, true, 1u << 30), path);
  // The PNG output fits the target, so it is accepted.
  ASSERT_TRUE(png) << png.error();  // fits: no JPEG-only refusal on this path
  EXPECT_EQ(encode_export(img, ImageFormat::Png, pipeline("basic", true, true, 100), path).error(),
            "Target size requires JPEG");
  EXPECT_EQ(encode_export(img, ImageFormat::Jpeg, pipeline("basic", true, true, 100), path).error(),
            "Target size cannot fit pixels and metadata");
  // No 1 GiB bound when something is carried.
  EXPECT_TRUE(encode_export(img, ImageFormat::Jpeg, pipeline("basic", true, true, 1073741825), path));
  // Without a profile, "basic" carries nothing, so encode_target's 2^30 bound applies.
  EXPECT_EQ(encode_export(img, ImageFormat::Jpeg, pipeline("basic", false, true, 1073741825), path).error(),
            "Invalid target size");
  auto full = encode_export(img, ImageFormat::Jpeg, pipeline("basic", true, true, 0, 95), path);
  ASSERT_TRUE(full);
  // Two thirds of the q95 size forces a lower quality, while the profile must still be carried.
  uint64_t target = full->size() * 2 / 3;
  auto fit = encode_export(img, ImageFormat::Jpeg, pipeline("basic", true, true, target, 95), path);
  ASSERT_TRUE(fit) << fit.error();
  EXPECT_LE(fit->size(), target);
  EXPECT_EQ(read_metadata(*fit, ImageFormat::Jpeg)->icc, kIcc);
}
