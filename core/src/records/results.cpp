#include <nlohmann/json.hpp>

#include "quarvel/core/records.hpp"
#include "fields.hpp"

namespace quarvel_core {

void ResultEntry::write(quarvel::json::TextWriter& w) const {
  w.begin_object();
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
template <class R>
std::string text_of(const R& r) {
  quarvel::json::TextWriter w;
  r.write(w);
  return w.take();
}
}  // namespace

std::string ResultEntry::to_text() const { return text_of(*this); }
std::string Entry::to_text() const { return text_of(*this); }
std::string ImageDetails::to_text() const { return text_of(*this); }
std::string Comparison::to_text() const { return text_of(*this); }

std::string entries_to_text(const std::vector<Entry>& entries) {
  quarvel::json::TextWriter w;
  w.begin_array();
  for (const auto& e : entries) e.write(w);
  w.end_array();
  return w.take();
}

}  // namespace quarvel_core
