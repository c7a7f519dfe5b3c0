// fuzz-deps: quarvel_records
// Feeds arbitrary bytes to every record reader, over text and, when the bytes
// form a JSON value, over that value. Reads must end in a record or an error
// text; what reads must write and read back the same.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quarvel/base/json.hpp"
#include "quarvel/core/pipeline.hpp"
#include "quarvel/core/records.hpp"

using namespace quarvel_core;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// Errors of text sources always name their position.
template <class R>
void check_text_error(const R& r) {
  if (!r) require(r.error().find(" at line ") != std::string::npos);
}

bool all_finite(const Pipeline& p) {
  for (float f : {p.contrast, p.sharpen, p.watermarkOpacity, p.watermarkX, p.watermarkY, p.watermarkScale, p.aiX, p.aiY,
                  p.aiScale, p.aiOpacity, p.cropRatio, p.cropX, p.cropY, p.gamma, p.saturation, p.exposure})
    if (!std::isfinite(f)) return false;
  return true;
}

// Nesting depth outside strings, to keep nlohmann's own recursion (comparison,
// copies) away from hostile depths.
size_t max_depth(std::string_view s) {
  size_t depth = 0, max = 0;
  bool in_string = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      max = std::max(max, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return max;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto p = Pipeline::from_text(text);
  check_text_error(p);
  if (p) {
    auto again = Pipeline::from_text(p->to_text());
    if (all_finite(*p)) {
      require(again && *again == *p);
      auto value = Pipeline::from_value(p->to_value());
      require(value && *value == *p);
      require(Pipeline::from_text(quarvel::json::dump(p->to_value())).value() == *p);
    }
  }
  auto r = RuntimeOptions::from_text(text);
  check_text_error(r);
  if (r) {
    require(RuntimeOptions::from_text(r->to_text()).value() == *r);
    require(RuntimeOptions::from_value(r->to_value()).value() == *r);
    (void)r->validate();
  }
  auto e = ResultEntry::from_text(text);
  check_text_error(e);
  if (e) require(ResultEntry::from_text(e->to_text()).value() == *e);
  auto d = ImageDetails::from_text(text);
  check_text_error(d);
  if (d) require(ImageDetails::from_text(d->to_text()).value() == *d);

  // A hand-driven walk with the reader's pull interface.
  quarvel::json::TextReader walk(text);
  (void)walk.skip_value();

  if (max_depth(text) > 512) return 0;
  nlohmann::json v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded()) return 0;
  (void)Pipeline::from_value(v);
  (void)Pipeline::from_command(nlohmann::json{{"pipeline", v}}, "process_images");
  (void)RuntimeOptions::from_value(v);
  (void)ResultEntry::from_value(v);
  (void)ImageDetails::from_value(v);
  // The text of any value reads back as the same value.
  std::string dumped = quarvel::json::dump(v);
  nlohmann::json back = nlohmann::json::parse(dumped, nullptr, false);
  require(!back.is_discarded());
  quarvel::json::TextReader reread(dumped);
  require(reread.skip_value().has_value() && reread.end().has_value());
  return 0;
}
