#include "quarvel/core/pipeline.hpp"

#include <nlohmann/json.hpp>

#include "fields.hpp"
#include "pipeline_fields.hpp"

namespace quarvel_core {

std::vector<std::string> default_order() {
  return {"crop", "resize", "rotate", "color", "sharpen", "watermark"};
}
std::string contain() { return "contain"; }
std::string lanczos() { return "lanczos3"; }

namespace fields {
inline void put(json::TextWriter& w, const std::optional<RuntimeOptions>& r) {
  if (r) r->write(w);
  else w.null();
}
inline nlohmann::json value_of(const std::optional<RuntimeOptions>& r) {
  return r ? r->to_value() : nlohmann::json(nullptr);
}
}  // namespace fields

void Pipeline::write(quarvel::json::TextWriter& w) const {
  w.begin_object();
#define QV_W(i, name) \
  w.key(#name);       \
  fields::put(w, name);
  QV_PIPELINE_FIELDS(QV_W)
#undef QV_W
  w.end_object();
}

std::string Pipeline::to_text() const {
  quarvel::json::TextWriter w;
  write(w);
  return w.take();
}

nlohmann::json Pipeline::to_value() const {
  nlohmann::json o = nlohmann::json::object();
#define QV_V(i, name) o[#name] = fields::value_of(name);
  QV_PIPELINE_FIELDS(QV_V)
#undef QV_V
  return o;
}

}  // namespace quarvel_core
