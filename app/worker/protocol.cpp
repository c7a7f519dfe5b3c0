/*
 * Writes and reads the worker protocol's JSON lines with a streaming TextReader and TextWriter.
 * Request reading handles each member as it arrives. Event reading must know `type` first, so it
 * records where each member it uses sits in the line and parses those spans afterwards through
 * isolate. Error positions then stay true to the whole line. Duplicate and missing members are
 * judged per variant once the whole object has been read.
 */
#include "worker/protocol.hpp"

#include "quarvel/base/json.hpp"

namespace quarvel::worker {
namespace {

using quarvel::json::Kind;
using quarvel::json::TextReader;
using quarvel::json::TextWriter;
using quarvel_core::ResultEntry;

// The raw text of one member's value, kept until the object has been read.
struct Span {
  size_t begin = 0, end = 0;
};

// The line with everything before `s` blanked and everything after it cut, so a
// record reader reports positions as they stand in the whole line.
std::string isolate(std::string_view line, Span s) {
  std::string out(line.substr(0, s.end));
  // Line feeds survive the blanking so line and column counts stay as in the original; for a span
  // starting at offset 15, the copy is 15 blanks or line feeds followed by the value and nothing
  // after it.
  for (size_t i = 0; i < s.begin; ++i)
    if (out[i] != '\n') out[i] = ' ';
  return out;
}

Result<Span> skip_member_value(TextReader& r) {
  Span s;
  r.peek_byte();
  // begin is read after peek_byte and end after skip_value, giving the value's offsets in the line
  // for isolate.
  s.begin = r.offset();
  QV_CHECK(r.skip_value());
  s.end = r.offset();
  return s;
}

Result<std::optional<std::string>> read_optional_string(TextReader& r) {
  // A JSON null gives an empty optional; any other value must be a string.
  if (r.peek_kind() == Kind::Null) {
    QV_CHECK(r.read_null());
    return std::optional<std::string>();
  }
  QV_TRY(s, r.read_string("a string"));
  return std::optional<std::string>(std::move(s));
}

}  // namespace

std::string Request::serialize() const {
  std::string out;
  TextWriter w(out);
  w.begin_object();
  w.key("paths");
  w.strings(paths);
  w.key("pipeline");
  pipeline.write(w);
  w.end_object();
  return out;
}

Result<Request> Request::deserialize(std::string_view line) {
  TextReader r(line);
  QV_CHECK(r.begin_object("struct Request"));
  std::optional<std::vector<std::string>> paths;
  std::optional<quarvel_core::Pipeline> pipeline;
  std::string scratch;
  for (;;) {
    QV_TRY(key, r.next_key(scratch));
    if (!key) break;
    if (*key == "paths") {
      // A repeated member fails at once, before its value is read.
      if (paths) return fail(r.error_after_space(json::duplicate_field_text("paths")));
      QV_CHECK(r.colon());
      std::vector<std::string> list;
      QV_CHECK(r.begin_array("a sequence"));
      for (;;) {
        QV_TRY(more, r.next_element());
        if (!more) break;
        QV_TRY(p, r.read_string("a string"));
        list.push_back(std::move(p));
      }
      QV_CHECK(r.end_array());
      paths = std::move(list);
    } else if (*key == "pipeline") {
      if (pipeline) return fail(r.error_after_space(json::duplicate_field_text("pipeline")));
      QV_CHECK(r.colon());
      QV_TRY(p, quarvel_core::Pipeline::read(r));
      pipeline = std::move(p);
    } else {
      // Unknown members are skipped whatever their value.
      QV_CHECK(r.colon());
      QV_CHECK(r.skip_value());
    }
  }
  QV_CHECK(r.end_object());
  // Missing members are checked only after the closing brace, so a syntax error later in the
  // object is reported first.
  if (!paths) return fail(r.error_here(json::missing_field_text("paths")));
  if (!pipeline) return fail(r.error_here(json::missing_field_text("pipeline")));
  QV_CHECK(r.end());
  return Request{std::move(*paths), std::move(*pipeline)};
}

std::string result_line(const ResultEntry& entry) {
  std::string out;
  // The reservation is only a capacity guess from the path length; the text is the same without
  // it.
  out.reserve(96 + 2 * entry.path.size());
  TextWriter w(out);
  w.begin_object();
  w.key("type");
  w.string("result");
  w.key("entry");
  entry.write(w);
  w.end_object();
  return out;
}

std::string finished_line(const std::optional<std::string>& error, bool cancelled) {
  std::string out;
  TextWriter w(out);
  w.begin_object();
  w.key("type");
  w.string("finished");
  w.key("error");
  w.optional_string(error);
  w.key("cancelled");
  w.boolean(cancelled);
  w.end_object();
  return out;
}

std::string Event::serialize() const {
  if (auto* r = std::get_if<ResultEvent>(&value)) return result_line(r->entry);
  const auto& f = std::get<FinishedEvent>(value);
  return finished_line(f.error, f.cancelled);
}

Result<Event> Event::deserialize(std::string_view line) {
  // The whole object is taken in first: `type` may come after the members that
  // depend on it.
  TextReader r(line);
  QV_CHECK(r.begin_object("internally tagged enum Event"));
  std::optional<std::string> type;
  // Each member name collects every span it appears with, so a duplicate is only counted here and
  // is reported later only if the variant uses that member.
  std::vector<Span> entry, error, cancelled;
  std::string scratch;
  for (;;) {
    QV_TRY(key, r.next_key(scratch));
    if (!key) break;
    if (*key == "type") {
      // Only `type` is checked for duplicates while reading.
      if (type) return fail(r.error_after_space(json::duplicate_field_text("type")));
      QV_CHECK(r.colon());
      QV_TRY(t, r.read_string("variant identifier"));
      type = std::move(t);
      continue;
    }
    std::vector<Span>* slot = *key == "entry"       ? &entry
                              : *key == "error"     ? &error
                              : *key == "cancelled" ? &cancelled
                                                    : nullptr;
    QV_CHECK(r.colon());
    if (!slot) {
      QV_CHECK(r.skip_value());
      continue;
    }
    QV_TRY(span, skip_member_value(r));
    slot->push_back(span);
  }
  QV_CHECK(r.end_object());
  QV_CHECK(r.end());

  if (!type) return fail(r.error_here(json::missing_field_text("type")));
  // single rejects a member seen more than once; for "result", repeated `error` or `cancelled`
  // members are never checked.
  auto single = [&](const std::vector<Span>& spans, std::string_view key) -> Status {
    if (spans.size() > 1) return fail(r.error_here(json::duplicate_field_text(key)));
    return {};
  };
  if (*type == "result") {
    QV_CHECK(single(entry, "entry"));
    if (entry.empty()) return fail(r.error_here(json::missing_field_text("entry")));
    QV_TRY(e, ResultEntry::from_text(isolate(line, entry[0])));
    return Event{ResultEvent{std::move(e)}};
  }
  // Example: {"cancelled":true,"type":"finished"} reads as finished with no error and cancelled
  // true, since `type` may follow the members it selects.
  if (*type == "finished") {
    QV_CHECK(single(error, "error"));
    QV_CHECK(single(cancelled, "cancelled"));
    FinishedEvent f;
    // A missing `error` and an explicit null both leave error empty.
    if (!error.empty()) {
      std::string text = isolate(line, error[0]);
      TextReader er(text);
      QV_TRY(e, read_optional_string(er));
      f.error = std::move(e);
    }
    if (cancelled.empty()) return fail(r.error_here(json::missing_field_text("cancelled")));
    std::string text = isolate(line, cancelled[0]);
    TextReader cr(text);
    QV_TRY(c, cr.read_bool("a boolean"));
    f.cancelled = c;
    return Event{std::move(f)};
  }
  return fail(r.error_here("unknown variant `" + *type + "`, expected `result` or `finished`"));
}

std::optional<ControlWord> match_control_word(std::string_view line) {
  // Comparison is on exact bytes, so "Pause" or "pause " is no word.
  if (line == "pause") return ControlWord::pause;
  if (line == "resume") return ControlWord::resume;
  if (line == "cancel") return ControlWord::cancel;
  return std::nullopt;
}

}  // namespace quarvel::worker
