/*
 * Writes four result records as compact text and reads two of them back. Each writer emits fixed
 * keys in a fixed order, and text_of turns any of the four into a string. Reading ResultEntry and
 * ImageDetails pairs a static schema, whose key order matches the case numbers of a field switch,
 * with one template switch used for both TextReader and nlohmann::json sources. entries_to_text
 * writes a list of entries as one array.
 */
#include <nlohmann/json.hpp>

#include "quarvel/base/json_record.hpp"
#include "quarvel/core/records.hpp"
#include "fields.hpp"

namespace quarvel_core {

void ResultEntry::write(quarvel::json::TextWriter& w) const {
  w.begin_object();
  // The comma operator runs the key call and then the value call; the keys follow the order of
  // result_schema.
  w.key("path"), w.string(path);
  w.key("output"), w.optional_string(output);
  w.key("size"), w.u64(size);
  w.key("error"), w.optional_string(error);
  w.key("outputs"), w.strings(outputs);
  w.end_object();
}

void Entry::write(quarvel::json::TextWriter& w) const {
  w.begin_object();
  w.key("path"), w.string(path);
  w.key("name"), w.string(name);
  w.key("format"), w.string(format);
  w.key("size"), w.u64(size);
  w.key("width"), w.u64(width);
  w.key("height"), w.u64(height);
  w.end_object();
}

void ImageDetails::write(quarvel::json::TextWriter& w) const {
  w.begin_object();
  w.key("preview"), w.string(preview);
  w.key("format"), w.string(format);
  w.key("width"), w.u64(width);
  w.key("height"), w.u64(height);
  w.key("color"), w.string(color);
  // fields::put picks its overload from the declared type of metadata.
  w.key("metadata"), fields::put(w, metadata);
  w.end_object();
}

void Comparison::write(quarvel::json::TextWriter& w) const {
  w.begin_object();
  w.key("before"), w.string(before);
  w.key("after"), w.string(after);
  w.key("outputSize"), w.u64(outputSize);
  w.key("format"), w.string(format);
  w.key("width"), w.u64(width);
  w.key("height"), w.u64(height);
  w.end_object();
}

namespace {

namespace json = quarvel::json;

const json::RecordSchema& result_schema() {
  // path and size are required; output, error and outputs may be absent.
  static const json::RecordSchema s("ResultEntry", {"path", "output", "size", "error", "outputs"}, {"path", "size"}, 4);
  return s;
}

template <class Src>
quarvel::Status read_result_field(Src& src, ResultEntry& e, size_t i) {
  switch (i) {
    case 0:
      return json::read_field(src, e.path);
    case 1:
      return json::read_field(src, e.output);
    case 2:
      return json::read_field(src, e.size);
    case 3:
      return json::read_field(src, e.error);
    case 4:
      return json::read_field(src, e.outputs);
  }
  // Indices outside 0 to 4 return success without touching the entry.
  return {};
}

const json::RecordSchema& details_schema() {
  // All six keys are required.
  static const json::RecordSchema s("ImageDetails", {"preview", "format", "width", "height", "color", "metadata"},
                                    {"preview", "format", "width", "height", "color", "metadata"}, 6);
  return s;
}

template <class Src>
quarvel::Status read_details_field(Src& src, ImageDetails& d, size_t i) {
  switch (i) {
    case 0:
      return json::read_field(src, d.preview);
    case 1:
      return json::read_field(src, d.format);
    case 2:
      return json::read_field(src, d.width);
    case 3:
      return json::read_field(src, d.height);
    case 4:
      return json::read_field(src, d.color);
    case 5:
      return json::read_field(src, d.metadata);
  }
  // Indices outside 0 to 5 likewise return success with no effect.
  return {};
}

template <class R>
std::string text_of(const R& r) {
  quarvel::json::TextWriter w;
  r.write(w);
  return w.take();
}
}  // namespace

Result<ResultEntry> ResultEntry::read(json::TextReader& r) {
  // read and from_value share read_result_field, instantiated for their source type.
  return json::read_record(r, result_schema(), ResultEntry{}, read_result_field<json::TextReader>);
}
Result<ResultEntry> ResultEntry::from_value(const nlohmann::json& v) {
  return json::read_record(v, result_schema(), ResultEntry{}, read_result_field<const nlohmann::json>);
}
Result<ResultEntry> ResultEntry::from_text(std::string_view text) {
  // from_text hands the whole string to read_whole_text, which calls read on a TextReader over it.
  return json::read_whole_text<ResultEntry>(text, [](json::TextReader& r) { return read(r); });
}

Result<ImageDetails> ImageDetails::read(json::TextReader& r) {
  return json::read_record(r, details_schema(), ImageDetails{}, read_details_field<json::TextReader>);
}
Result<ImageDetails> ImageDetails::from_value(const nlohmann::json& v) {
  return json::read_record(v, details_schema(), ImageDetails{}, read_details_field<const nlohmann::json>);
}
Result<ImageDetails> ImageDetails::from_text(std::string_view text) {
  return json::read_whole_text<ImageDetails>(text, [](json::TextReader& r) { return read(r); });
}

std::string ResultEntry::to_text() const { return text_of(*this); }
std::string Entry::to_text() const { return text_of(*this); }
std::string ImageDetails::to_text() const { return text_of(*this); }
std::string Comparison::to_text() const { return text_of(*this); }

// Entries are written in vector order inside one array.
std::string entries_to_text(const std::vector<Entry>& entries) {
  quarvel::json::TextWriter w;
  w.begin_array();
  for (const auto& e : entries) e.write(w);
  w.end_array();
  return w.take();
}

}  // namespace quarvel_core
