/*
 * Reads and writes notice pages as JSON through the shared record reader. Each record has a schema
 * of key names, the required ones and the minimum number of fields in positional form, and a
 * per-index callback fills the matching member. A budget of 127 open arrays or objects is split:
 * the page and its items array use 2, a notice and its blocks array 2 more, and each block gets
 * whatever remains. Writing always emits every member in declared order.
 */
#include "gateway/notices.hpp"

#include "quarvel/base/json_record.hpp"

namespace quarvel::gateway {
namespace {

// Arrays and objects that may be open at once while a page is read; values of
// unknown keys are skipped without counting.
constexpr size_t kMaxLevels = 127;

// A key's position in this list is the index `i` that deserialize's callback switches on. The
// first five are required, and a positional array needs at least 5 fields.
const json::RecordSchema& notification_schema() {
  static const json::RecordSchema s(
      "Notification", {"id", "title", "body", "published_at", "expires_at", "version", "category", "blocks"},
      {"id", "title", "body", "published_at", "expires_at"}, 5);
  return s;
}

// Both keys are required, so a positional page has exactly two fields.
const json::RecordSchema& page_schema() {
  static const json::RecordSchema s("Notifications", {"items", "next_cursor"}, {"items", "next_cursor"}, 2);
  return s;
}

Status read_version(json::TextReader& r, std::optional<uint32_t>& out) {
  // A value starting with 'n' is read as JSON null and leaves the version absent; any other value
  // is read as a uint32_t.
  if (r.peek_byte() == 'n') {
    QV_CHECK(r.read_null());
    out.reset();
    return {};
  }
  uint32_t v = 0;
  QV_CHECK(json::read_field(r, v));
  out = v;
  return {};
}

// `levels`: how many more arrays or objects may open inside one block.
Status read_blocks(json::TextReader& r, std::vector<nlohmann::json>& out, size_t levels) {
  // Each element is kept as one whole JSON value, nested at most `levels` deep.
  QV_CHECK(r.begin_array("a sequence"));
  for (;;) {
    QV_TRY(more, r.next_element());
    if (!more) break;
    QV_TRY(block, json::read_value(r, levels));
    out.push_back(std::move(block));
  }
  return r.end_array();
}

Status read_items(json::TextReader& r, std::vector<Notification>& out) {
  QV_CHECK(r.begin_array("a sequence"));
  for (;;) {
    QV_TRY(more, r.next_element());
    if (!more) break;
    // Page and items are open around each notice.
    QV_TRY(notice, Notification::deserialize(r, 2));
    out.push_back(std::move(notice));
  }
  return r.end_array();
}

}  // namespace

// From read_items, open_levels is 2. Then 2 + 2 = 4 does not exceed 127, and each block may open
// 127 - 2 - 2 = 123 more levels.
Result<Notification> Notification::deserialize(json::TextReader& r, size_t open_levels) {
  // The notice itself and its blocks array are two more open levels.
  if (open_levels + 2 > kMaxLevels) return fail(r.error_at_next("recursion limit exceeded"));
  const size_t block_levels = kMaxLevels - open_levels - 2;
  return json::read_record(r, notification_schema(), Notification{},
                           [&](json::TextReader& src, Notification& n, size_t i) -> Status {
                             switch (i) {
                               case 0:
                                 return json::read_field(src, n.id);
                               case 1:
                                 return json::read_field(src, n.title);
                               case 2:
                                 return json::read_field(src, n.body);
                               case 3:
                                 return json::read_field(src, n.published_at);
                               case 4:
                                 return json::read_field(src, n.expires_at);
                               case 5:
                                 return read_version(src, n.version);
                               case 6:
                                 return json::read_field(src, n.category);
                               case 7:
                                 return read_blocks(src, n.blocks, block_levels);
                             }
                             return {};
                           });
}

// Writes "[a,b]" with no spaces, and "[]" for no blocks. check_limits measures this same text.
void write_blocks(std::string& out, const std::vector<nlohmann::json>& blocks) {
  out.push_back('[');
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i) out.push_back(',');
    json::dump_to(out, blocks[i]);
  }
  out.push_back(']');
}

void Notification::write(json::TextWriter& w) const {
  w.begin_object();
  w.key("id"), w.string(id);
  w.key("title"), w.string(title);
  w.key("body"), w.string(body);
  w.key("published_at"), w.string(published_at);
  w.key("expires_at"), w.string(expires_at);
  // An absent version is written as null, so the key is always present.
  w.key("version");
  if (version)
    w.u64(*version);
  else
    w.null();
  w.key("category"), w.optional_string(category);
  // Blocks are built as one compact text and inserted as they are through raw().
  w.key("blocks");
  std::string text;
  write_blocks(text, blocks);
  w.raw(text);
  w.end_object();
}

void Notification::serialize(std::string& out) const {
  json::TextWriter w(out);
  write(w);
}

// Index 0 is the items array; the only other index is next_cursor.
Result<Notifications> Notifications::deserialize(json::TextReader& r) {
  return json::read_record(r, page_schema(), Notifications{},
                           [](json::TextReader& src, Notifications& p, size_t i) -> Status {
                             if (i == 0) return read_items(src, p.items);
                             return json::read_field(src, p.next_cursor);
                           });
}

Result<Notifications> Notifications::from_text(std::string_view text) {
  return json::read_whole_text<Notifications>(text, [](json::TextReader& r) { return deserialize(r); });
}

void Notifications::serialize(std::string& out) const {
  json::TextWriter w(out);
  w.begin_object();
  w.key("items");
  w.begin_array();
  // Each notice is written through the same writer as the page.
  for (const auto& n : items) n.write(w);
  w.end_array();
  w.key("next_cursor"), w.string(next_cursor);
  w.end_object();
}

std::string Notifications::to_text() const {
  std::string out;
  serialize(out);
  return out;
}

}  // namespace quarvel::gateway
