// Display texts of EXIF values: the raw value in a readable form, with its unit
// or as the English phrase of an enumerated value where the tag defines one.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "analysis/exif.hpp"

namespace quarvel_core::exif {

// to_chars without a format or precision writes the shortest text that reads back as the same
// double, so 0.1 prints as "0.1". NaN and infinities get fixed texts before that, and 64 bytes
// exceed any such output.
std::string shortest(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

namespace {

// Values longer than this are cut: the listing shows far fewer characters, and a
// hostile file must not turn a large field into a huge text.
constexpr size_t kMaxText = 8192;

using Phrases = std::initializer_list<std::pair<uint32_t, std::string_view>>;

std::string decimal(int64_t v) { return std::to_string(v); }

// Keeps both parts unreduced and signed, so -2/6 stays "-2/6".
std::string rational_text(std::pair<int64_t, int64_t> r) { return decimal(r.first) + "/" + decimal(r.second); }
// n/d as a decimal number, or as "n/d" when the denominator is 0.
std::string rational_decimal(std::pair<int64_t, int64_t> r) {
  // 1/4 becomes "0.25". A zero denominator keeps the fraction, so 5/0 stays "5/0" instead of
  // turning into inf or NaN.
  if (r.second == 0) return rational_text(r);
  return shortest(double(r.first) / double(r.second));
}

// Escapes quote and backslash, copies printable ASCII, and writes any other byte as lowercase hex;
// byte 0x0A becomes \x0a. The limit is checked after each byte, so the text may pass kMaxText by a
// few characters, and the closing quote is always added.
void quote_ascii(std::string& out, std::span<const uint8_t> s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (uint8_t c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    if (out.size() > kMaxText) break;
  }
  out += '"';
}

// The generic form of any value, by its type.
std::string generic(const RawField& f) {
  std::string out;
  const unsigned unit = type_size(f.type);
  // n counts whole elements in data. An unknown type gives 0 elements and an empty text.
  const size_t n = unit ? f.data.size() / unit : 0;
  auto sep = [&](size_t i) {
    if (i) out += ", ";
  };
  switch (f.type) {
    // Drops one trailing NUL, then quotes each NUL-separated piece. "ab\0cd\0" becomes "ab", "cd"
    // each in quotes, joined by a comma. Empty data still yields one empty quoted string. No new
    // piece starts once the text passes kMaxText.
    case 2: {  // ASCII: NUL-separated strings, the last NUL optional
      auto s = f.data;
      if (!s.empty() && s.back() == 0) s = s.first(s.size() - 1);
      size_t start = 0, k = 0;
      for (size_t i = 0; i <= s.size() && out.size() <= kMaxText; ++i) {
        if (i == s.size() || s[i] == 0) {
          sep(k++);
          quote_ascii(out, s.subspan(start, i - start));
          start = i + 1;
        }
      }
      return out;
    }
    // Bytes 01 FF become "0x01ff".
    case 7: {  // UNDEFINED: hexadecimal bytes
      static constexpr char hex[] = "0123456789abcdef";
      out = "0x";
      for (uint8_t c : f.data) {
        out += hex[c >> 4];
        out += hex[c & 15];
        if (out.size() > kMaxText) break;
      }
      return out;
    }
    default:
      // Elements are joined with ", " and written by type. Type 13 prints unsigned, rationals
      // print as unreduced n/d, and types 11 and 12 print through shortest.
      for (size_t i = 0; i < n && out.size() <= kMaxText; ++i) {
        sep(i);
        if (f.type == 1 || f.type == 3 || f.type == 4 || f.type == 13)
          out += std::to_string(f.unsigned_at(i));
        else if (f.type == 6 || f.type == 8 || f.type == 9)
          out += decimal(f.signed_at(i));
        else if (f.is_rational())
          out += rational_text(f.rational_at(i));
        else
          out += shortest(f.float_at(i));
      }
      return out;
  }
}

// Both helpers require exactly one value, so a multi-valued field never gets a phrase or a unit.
bool single_integer(const RawField& f) { return f.count == 1 && f.is_integer(); }
bool single_rational(const RawField& f) { return f.count == 1 && f.is_rational(); }

// Looks the single unsigned value up in the tag's table. Orientation 6 gives "row 0 at right and
// column 0 at top", and 9 gives "unknown (9)". Any field that is not one integer gets the generic
// text.
std::string phrase(const RawField& f, Phrases table) {
  if (!single_integer(f)) return generic(f);
  const uint64_t v = f.unsigned_at(0);
  for (auto& [k, text] : table)
    if (k == v) return std::string(text);
  return "unknown (" + std::to_string(v) + ")";
}

// A single number (integer, rational or float) with a prefix and a suffix.
std::string number_with(const RawField& f, std::string_view prefix, std::string_view suffix) {
  std::string v;
  if (single_rational(f))
    v = rational_decimal(f.rational_at(0));
  else if (single_integer(f))
    v = decimal(f.signed_at(0));
  else if (f.count == 1 && (f.type == 11 || f.type == 12))
    v = shortest(f.float_at(0));
  else
    return generic(f);
  return std::string(prefix) + v + std::string(suffix);
}

// The unit tag of the same IFD (2, inch, when absent).
uint64_t unit_of(std::span<const RawField> siblings, uint16_t unit_tag) {
  // Takes the first field of the same IFD that has the unit tag and holds one integer. Other IFDs
  // are not searched.
  for (const RawField& s : siblings)
    if (s.tag == unit_tag && single_integer(s)) return s.unsigned_at(0);
  return 2;
}
std::string resolution(const RawField& f, std::span<const RawField> siblings, uint16_t unit_tag) {
  // XResolution 72/1 with unit 3 gives "72 pixels per centimeter". A unit of 1, or any other
  // value, gives "pixels per unit".
  switch (unit_of(siblings, unit_tag)) {
    case 2:
      return number_with(f, "", " pixels per inch");
    case 3:
      return number_with(f, "", " pixels per centimeter");
    default:
      return number_with(f, "", " pixels per unit");
  }
}

std::string exposure_time(const RawField& f) {
  if (!single_rational(f)) return number_with(f, "", " s");
  auto [n, d] = f.rational_at(0);
  if (d == 0) return rational_text({n, d}) + " s";
  const int64_t g = std::gcd(n, d);
  n /= g;
  d /= g;
  if (d == 1) return decimal(n) + " s";
  if (n == 1) return "1/" + decimal(d) + " s";
  return shortest(double(n) / double(d)) + " s";
}

// Four ASCII digits "0232" read as version 2.32.
std::string version(const RawField& f) {
  const auto& s = f.data;
  if (s.size() == 4 && std::all_of(s.begin(), s.end(), [](uint8_t c) { return c >= '0' && c <= '9'; })) {
    // "0232" takes major 2 from "02", then copies the last two digits as written, giving "2.32".
    // "0100" gives "1.00".
    const int major = (s[0] - '0') * 10 + (s[1] - '0');
    return std::to_string(major) + "." + char(s[2]) + char(s[3]);
  }
  return generic(f);
}

std::string components(const RawField& f) {
  static constexpr std::string_view names[] = {"_", "Y", "Cb", "Cr", "R", "G", "B"};
  // Each of the four bytes indexes names. For example, 1, 2, 3, 0 gives "YCbCr_", while any byte
  // above 6 falls back to the generic hex text.
  if (f.type != 7 || f.count != 4) return generic(f);
  std::string out;
  for (uint8_t c : f.data) {
    if (c > 6) return generic(f);
    out += names[c];
  }
  return out;
}

// Bit 0 means fired, bits 1–2 give return light, bits 3–4 give the mode, bit 5 means no flash
// function and bit 6 means red-eye reduction. For example, 0x19 gives "fired, auto". Return-light
// values 0 and 1 and mode 0 add nothing.
std::string flash(const RawField& f) {
  if (!single_integer(f)) return generic(f);
  const uint64_t v = f.unsigned_at(0);
  std::string out = v & 1 ? "fired" : "not fired";
  switch ((v >> 1) & 3) {
    case 2:
      out += ", return light not detected";
      break;
    case 3:
      out += ", return light detected";
      break;
    default:
      break;
  }
  switch ((v >> 3) & 3) {
    case 1:
      out += ", forced";
      break;
    case 2:
      out += ", suppressed";
      break;
    case 3:
      out += ", auto";
      break;
    default:
      break;
  }
  if (v & 0x20) out += ", no flash function";
  if (v & 0x40) out += ", red-eye reduction";
  return out;
}

std::string user_comment(const RawField& f) {
  // Only the 8-byte "ASCII" character-code prefix is decoded. Trailing NULs and spaces are trimmed
  // before quoting, and any other code, or a field too short, gets the hex text.
  if (f.type != 7 || f.data.size() < 8) return generic(f);
  if (std::equal(f.data.begin(), f.data.begin() + 8, "ASCII\0\0\0")) {
    auto text = f.data.subspan(8);
    while (!text.empty() && (text.back() == 0 || text.back() == ' ')) text = text.first(text.size() - 1);
    std::string out;
    quote_ascii(out, text);
    return out;
  }
  return generic(f);
}

// Degrees, minutes and seconds as three rationals.
std::string gps_angle(const RawField& f) {
  // Expects three unsigned RATIONALs. 51/1, 30/1 and 1234/100 give "51 deg 30 min 12.34 sec".
  if (f.count != 3 || f.type != 5) return generic(f);
  return rational_decimal(f.rational_at(0)) + " deg " + rational_decimal(f.rational_at(1)) + " min " +
         rational_decimal(f.rational_at(2)) + " sec";
}

std::string gps_time(const RawField& f) {
  if (f.count != 3 || f.type != 5) return generic(f);
  std::string out;
  for (size_t i = 0; i < 3; ++i) {
    if (i) out += ':';
    auto r = f.rational_at(i);
    std::string part = rational_decimal(r);
    // Each non-negative part below 10 gets a leading zero. 9/1, 5/1, 30/1 gives "09:05:30", and
    // 1/2 as seconds gives "00.5".
    if (r.second != 0 && double(r.first) / double(r.second) < 10 && part[0] != '-') out += '0';
    out += part;
  }
  return out;
}

std::string gps_version(const RawField& f) {
  if (f.type != 1 || f.count != 4) return generic(f);
  return std::to_string(f.data[0]) + "." + std::to_string(f.data[1]) + "." + std::to_string(f.data[2]) + "." +
         std::to_string(f.data[3]);
}

std::string tiff_value(const RawField& f, std::span<const RawField> siblings) {
  switch (f.tag) {
    case 0x0100:
    case 0x0101:
      return number_with(f, "", " pixels");
    case 0x0103:
      return phrase(f, {{1, "uncompressed"},
                        {2, "CCITT RLE"},
                        {3, "CCITT T.4"},
                        {4, "CCITT T.6"},
                        {5, "LZW"},
                        {6, "JPEG (old-style)"},
                        {7, "JPEG"},
                        {8, "Deflate"},
                        {32773, "PackBits"}});
    case 0x0106:
      return phrase(f, {{0, "white is zero"},
                        {1, "black is zero"},
                        {2, "RGB"},
                        {3, "palette color"},
                        {4, "transparency mask"},
                        {5, "CMYK"},
                        {6, "YCbCr"},
                        {8, "CIELAB"}});
    case 0x0112:
      return phrase(f, {{1, "row 0 at top and column 0 at left"},
                        {2, "row 0 at top and column 0 at right"},
                        {3, "row 0 at bottom and column 0 at right"},
                        {4, "row 0 at bottom and column 0 at left"},
                        {5, "row 0 at left and column 0 at top"},
                        {6, "row 0 at right and column 0 at top"},
                        {7, "row 0 at right and column 0 at bottom"},
                        {8, "row 0 at left and column 0 at bottom"}});
    case 0x011A:
    case 0x011B:
      return resolution(f, siblings, 0x0128);
    case 0x011C:
      return phrase(f, {{1, "chunky"}, {2, "planar"}});
    case 0x0128:
      return phrase(f, {{1, "no absolute unit"}, {2, "inch"}, {3, "centimeter"}});
    case 0x0212:
      // (1,1), (2,1) and (2,2) map to 4:4:4, 4:2:2 and 4:2:0. Any other pair gets the generic
      // list.
      if (f.count == 2 && f.is_integer()) {
        const uint64_t h = f.unsigned_at(0), v = f.unsigned_at(1);
        if (h == 1 && v == 1) return "YCbCr4:4:4";
        if (h == 2 && v == 1) return "YCbCr4:2:2";
        if (h == 2 && v == 2) return "YCbCr4:2:0";
      }
      return generic(f);
    case 0x0213:
      return phrase(f, {{1, "centered"}, {2, "co-sited"}});
    default:
      return generic(f);
  }
}

// Handles the tags of the Exif IFD. The APEX values ShutterSpeed through MaxAperture are shown as
// plain numbers in EV, and DigitalZoomRatio is shown with no unit.
std::string exif_value(const RawField& f, std::span<const RawField> siblings) {
  switch (f.tag) {
    case 0x829A:
      return exposure_time(f);
    case 0x829D:
      return number_with(f, "f/", "");
    case 0x8822:
      return phrase(f, {{0, "not defined"},
                        {1, "manual"},
                        {2, "normal program"},
                        {3, "aperture priority"},
                        {4, "shutter priority"},
                        {5, "creative program"},
                        {6, "action program"},
                        {7, "portrait mode"},
                        {8, "landscape mode"}});
    case 0x9000:
    case 0xA000:
      return version(f);
    case 0x9101:
      return components(f);
    case 0x9201:
    case 0x9202:
    case 0x9203:
    case 0x9204:
    case 0x9205:
      return number_with(f, "", " EV");
    case 0x9206:
      return number_with(f, "", " m");
    case 0x9207:
      return phrase(f, {{0, "unknown"},
                        {1, "average"},
                        {2, "center-weighted average"},
                        {3, "spot"},
                        {4, "multi-spot"},
                        {5, "pattern"},
                        {6, "partial"},
                        {255, "other"}});
    case 0x9208:
      return phrase(f, {{0, "unknown"},
                        {1, "daylight"},
                        {2, "fluorescent"},
                        {3, "tungsten"},
                        {4, "flash"},
                        {9, "fine weather"},
                        {10, "cloudy weather"},
                        {11, "shade"},
                        {12, "daylight fluorescent"},
                        {13, "day white fluorescent"},
                        {14, "cool white fluorescent"},
                        {15, "white fluorescent"},
                        {16, "warm white fluorescent"},
                        {17, "standard light A"},
                        {18, "standard light B"},
                        {19, "standard light C"},
                        {20, "D55"},
                        {21, "D65"},
                        {22, "D75"},
                        {23, "D50"},
                        {24, "ISO studio tungsten"},
                        {255, "other"}});
    case 0x9209:
      return flash(f);
    case 0x920A:
    case 0xA405:
      return number_with(f, "", " mm");
    case 0x9286:
      return user_comment(f);
    case 0x9400:
      return number_with(f, "", " degC");
    case 0x9401:
      return number_with(f, "", " %");
    case 0x9402:
      return number_with(f, "", " hPa");
    case 0x9403:
      return number_with(f, "", " m");
    case 0x9404:
      return number_with(f, "", " mGal");
    case 0x9405:
      return number_with(f, "", " deg");
    case 0xA001:
      return phrase(f, {{1, "sRGB"}, {0xFFFF, "uncalibrated"}});
    case 0xA002:
    case 0xA003:
      return number_with(f, "", " pixels");
    case 0xA20B:
      return number_with(f, "", " BCPS");
    case 0xA20E:
    case 0xA20F:
      return resolution(f, siblings, 0xA210);
    case 0xA210:
      return phrase(f, {{1, "no absolute unit"}, {2, "inch"}, {3, "centimeter"}});
    case 0xA217:
      return phrase(f, {{1, "not defined"},
                        {2, "one-chip color area sensor"},
                        {3, "two-chip color area sensor"},
                        {4, "three-chip color area sensor"},
                        {5, "color sequential area sensor"},
                        {7, "trilinear sensor"},
                        {8, "color sequential linear sensor"}});
    case 0xA300:
      return phrase(f, {{0, "others"},
                        {1, "scanner of transparent type"},
                        {2, "scanner of reflex type"},
                        {3, "digital still camera"}});
    case 0xA301:
      return phrase(f, {{1, "directly photographed"}});
    case 0xA401:
      return phrase(f, {{0, "normal process"}, {1, "custom process"}});
    case 0xA402:
      return phrase(f, {{0, "auto exposure"}, {1, "manual exposure"}, {2, "auto bracket"}});
    case 0xA403:
      return phrase(f, {{0, "auto white balance"}, {1, "manual white balance"}});
    case 0xA404:
      return number_with(f, "", "");
    case 0xA406:
      return phrase(f, {{0, "standard"}, {1, "landscape"}, {2, "portrait"}, {3, "night scene"}});
    case 0xA407:
      return phrase(
          f, {{0, "none"}, {1, "low gain up"}, {2, "high gain up"}, {3, "low gain down"}, {4, "high gain down"}});
    case 0xA408:
    case 0xA40A:
      return phrase(f, {{0, "normal"}, {1, "soft"}, {2, "hard"}});
    case 0xA409:
      return phrase(f, {{0, "normal"}, {1, "low saturation"}, {2, "high saturation"}});
    case 0xA40C:
      return phrase(f, {{0, "unknown"}, {1, "macro"}, {2, "close view"}, {3, "distant view"}});
    case 0xA460:
      return phrase(f, {{0, "unknown"},
                        {1, "non-composite image"},
                        {2, "general composite image"},
                        {3, "composite image captured while shooting"}});
    default:
      return generic(f);
  }
}

// Latitude, longitude and the two destination coordinates share the degree-minute-second form.
// Altitude and positioning error are in metres.
std::string gps_value(const RawField& f) {
  switch (f.tag) {
    case 0:
      return gps_version(f);
    case 2:
    case 4:
    case 20:
    case 22:
      return gps_angle(f);
    case 5:
      return phrase(f, {{0, "above sea level"}, {1, "below sea level"}});
    case 6:
      return number_with(f, "", " m");
    case 7:
      return gps_time(f);
    case 30:
      return phrase(f, {{0, "no differential correction"}, {1, "differential correction applied"}});
    case 31:
      return number_with(f, "", " m");
    default:
      return generic(f);
  }
}

}  // namespace

std::string display_value(const RawField& f, std::span<const RawField> siblings) {
  // Interop fields have no special form. The return after the switch covers a value outside the
  // enumeration.
  switch (f.context) {
    case ExifContext::Tiff:
      return tiff_value(f, siblings);
    case ExifContext::Exif:
      return exif_value(f, siblings);
    case ExifContext::Gps:
      return gps_value(f);
    case ExifContext::Interop:
      return generic(f);
  }
  return generic(f);
}

}  // namespace quarvel_core::exif
