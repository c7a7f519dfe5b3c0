/*
 * Reads and writes Pipeline records, both as compact text through TextReader and TextWriter and as
 * nlohmann::json values. QV_PIPELINE_FIELDS expands once per field into the schema's key list, the
 * read switch indexed by field position, write and to_value, so all four follow one field order.
 * The optional runtime field has its own put, value_of and read_field overloads that map null to
 * no value. from_command takes the record from the pipeline key of a command's arguments.
 */
#include "quarvel/core/pipeline.hpp"

#include <nlohmann/json.hpp>

#include "quarvel/base/json_record.hpp"

#include "fields.hpp"
#include "pipeline_fields.hpp"

namespace quarvel_core {

std::vector<std::string> default_order() { return {"crop", "resize", "rotate", "color", "sharpen", "watermark"}; }
std::string contain() { return "contain"; }
std::string lanczos() { return "lanczos3"; }

namespace fields {
// An absent value is written as null, so the runtime key is always present.
inline void put(json::TextWriter& w, const std::optional<RuntimeOptions>& r) {
  if (r)
    r->write(w);
  else
    w.null();
}
inline nlohmann::json value_of(const std::optional<RuntimeOptions>& r) {
  return r ? r->to_value() : nlohmann::json(nullptr);
}
}  // namespace fields

namespace {

namespace json = quarvel::json;

const json::RecordSchema& schema() {
#define QV_KEY(i, name) #name,
  // Built once, on the first call.
  static const json::RecordSchema s(
      "Pipeline", {QV_PIPELINE_FIELDS(QV_KEY)},
      {"format", "quality", "maxWidth", "maxHeight", "resize", "crop", "output", "workers"}, Pipeline::kRequiredCount);
#undef QV_KEY
  return s;
}

using json::read_field;

// `runtime`: null means none, anything else must be a whole record.
Status read_field(json::TextReader& r, std::optional<RuntimeOptions>& out) {
  // Peeking at the first byte tells null from a record without consuming input; anything else must
  // parse as RuntimeOptions.
  if (r.peek_byte() == 'n') {
    QV_CHECK(r.read_null());
    out.reset();
    return {};
  }
  QV_TRY(o, RuntimeOptions::read(r));
  out = std::move(o);
  return {};
}

Status read_field(const nlohmann::json& v, std::optional<RuntimeOptions>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  QV_TRY(o, RuntimeOptions::from_value(v));
  out = std::move(o);
  return {};
}

// A float beyond the 32-bit range is refused with its field's name: read as
// infinity it could not be written back, and the job would fail later.
template <class Src, class T>
Status read_keyed(Src& src, T& out, std::string_view) {
  return read_field(src, out);
}
template <class Src>
Status read_keyed(Src& src, float& out, std::string_view key) {
  return read_field(src, out, key);
}

template <class Src>
Status read_pipeline_field(Src& src, Pipeline& p, size_t i) {
  switch (i) {
// Each field becomes a case at its index. An index past the list reaches the end and returns
// success with no effect.
#define QV_R(i, name) \
  case i:             \
    return read_keyed(src, p.name, #name);
    QV_PIPELINE_FIELDS(QV_R)
#undef QV_R
  }
  return {};
}

}  // namespace

Result<Pipeline> Pipeline::read(json::TextReader& r) {
  return json::read_record(r, schema(), Pipeline{}, read_pipeline_field<json::TextReader>);
}

Result<Pipeline> Pipeline::from_value(const nlohmann::json& v) {
  return json::read_record(v, schema(), Pipeline{}, read_pipeline_field<const nlohmann::json>);
}

Result<Pipeline> Pipeline::from_text(std::string_view text) {
  return json::read_whole_text<Pipeline>(text, [](json::TextReader& r) { return read(r); });
}

Result<Pipeline> Pipeline::from_command(const nlohmann::json& args, std::string_view command) {
  std::string reason;
  // Arguments that are not an object are treated as missing the key.
  auto it = args.is_object() ? args.find("pipeline") : args.end();
  if (!args.is_object() || it == args.end()) {
    reason = "command " + std::string(command) + " missing required key pipeline";
  } else {
    auto p = from_value(*it);
    if (p) return p;
    reason = std::move(p.error());
  }
  // For example, a command run without the key gives: invalid args `pipeline` for command `run`:
  // command run missing required key pipeline.
  return quarvel::fail("invalid args `pipeline` for command `" + std::string(command) + "`: " + reason);
}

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
