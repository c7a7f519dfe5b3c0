/*
 * Reads, writes and checks RuntimeOptions records with the same pattern as Pipeline.
 * QV_RUNTIME_FIELDS drives the keys, the read switch, write and to_value. The schema lists no
 * required keys. Reading does not call validate, so range checks happen only when validate is
 * called.
 */
#include "quarvel/core/runtime_options.hpp"

#include <nlohmann/json.hpp>

#include "quarvel/base/json_record.hpp"

#include "fields.hpp"
#include "pipeline_fields.hpp"

namespace quarvel_core {
namespace {

namespace json = quarvel::json;

const json::RecordSchema& schema() {
#define QV_KEY(i, name) #name,
  static const json::RecordSchema s("RuntimeOptions", {QV_RUNTIME_FIELDS(QV_KEY)}, {}, 0);
#undef QV_KEY
  return s;
}

template <class Src>
Status read_runtime_field(Src& src, RuntimeOptions& o, size_t i) {
  switch (i) {
#define QV_R(i, name) \
  case i:             \
    return json::read_field(src, o.name);
    QV_RUNTIME_FIELDS(QV_R)
#undef QV_R
  }
  // An unknown index returns success with no effect.
  return {};
}

}  // namespace

Result<RuntimeOptions> RuntimeOptions::read(json::TextReader& r) {
  return json::read_record(r, schema(), RuntimeOptions{}, read_runtime_field<json::TextReader>);
}

Result<RuntimeOptions> RuntimeOptions::from_value(const nlohmann::json& v) {
  return json::read_record(v, schema(), RuntimeOptions{}, read_runtime_field<const nlohmann::json>);
}

Result<RuntimeOptions> RuntimeOptions::from_text(std::string_view text) {
  return json::read_whole_text<RuntimeOptions>(text, [](json::TextReader& r) { return read(r); });
}

Status RuntimeOptions::validate() const {
  // An exact, case-sensitive match against the allowed texts.
  auto one_of = [](const std::string& v, std::initializer_list<std::string_view> allowed) {
    for (auto a : allowed)
      if (v == a) return true;
    return false;
  };
  // All the rules are in one expression. For example, cpuLimit must be 25 to 100 inclusive, so 20
  // or 101 fails, and watchId may be at most 40 bytes.
  bool ok = one_of(processingMode, {"auto", "cpu"}) && cpuLimit >= 25 && cpuLimit <= 100 && memoryMb <= 32768 &&
            retries <= 3 && cpuThreads <= 256 && one_of(collision, {"ask", "skip", "suffix", "overwrite"}) &&
            one_of(priority, {"normal", "high", "low"}) && one_of(metadata, {"basic", "none", "all"}) &&
            one_of(notificationPolicy, {"errors", "all", "off"}) && watchId.size() <= 40 && counterOffset <= 1000000;
  // Any failed rule gives the same message, without naming the field.
  if (!ok) return quarvel::fail("Invalid runtime settings");
  return {};
}

void RuntimeOptions::write(quarvel::json::TextWriter& w) const {
  w.begin_object();
#define QV_W(i, name) \
  w.key(#name);       \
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
// The keys are the stringised member names, the same as in the text form.
#define QV_V(i, name) o[#name] = fields::value_of(name);
  QV_RUNTIME_FIELDS(QV_V)
#undef QV_V
  return o;
}

}  // namespace quarvel_core
