#include "quarvel/core/runtime_options.hpp"

#include <nlohmann/json.hpp>

#include "fields.hpp"
#include "pipeline_fields.hpp"

namespace quarvel_core {

Status RuntimeOptions::validate() const {
  auto one_of = [](const std::string& v, std::initializer_list<std::string_view> allowed) {
    for (auto a : allowed)
      if (v == a) return true;
    return false;
  };
  bool ok = one_of(processingMode, {"auto", "cpu"}) && cpuLimit >= 25 && cpuLimit <= 100 &&
            memoryMb <= 32768 && retries <= 3 && cpuThreads <= 256 &&
            one_of(collision, {"ask", "skip", "suffix", "overwrite"}) &&
            one_of(priority, {"normal", "high", "low"}) && one_of(metadata, {"basic", "none", "all"}) &&
            one_of(notificationPolicy, {"errors", "all", "off"}) && watchId.size() <= 40 &&
            counterOffset <= 1000000;
  if (!ok) return quarvel::fail("Invalid runtime settings");
  return {};
}

void RuntimeOptions::write(quarvel::json::TextWriter& w) const {
  w.begin_object();
#define QV_W(i, name)   \
  w.key(#name);         \
  fields::put(w, name);
  QV_RUNTIME_FIELDS(QV_W)
#undef QV_W
  w.end_object();
}

std::string RuntimeOptions::to_text() const {
  quarvel::json::TextWriter w;
  write(w);
  return w.take();
}

nlohmann::json RuntimeOptions::to_value() const {
  nlohmann::json o = nlohmann::json::object();
#define QV_V(i, name) o[#name] = fields::value_of(name);
  QV_RUNTIME_FIELDS(QV_V)
#undef QV_V
  return o;
}

}  // namespace quarvel_core
