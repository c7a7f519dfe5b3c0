/*
 * Turns the page's open-dialog arguments into DialogOptions, and the chosen paths back into the
 * JSON answer. read_dialog_options checks each field's JSON type and fails on the first mismatch,
 * with a message that begins with kInvalid. Absent or null fields keep their defaults. Each filter
 * extension becomes a glob that matches any letter case.
 */
#include "shell/dialog.hpp"

#include <cctype>

#include "quarvel/base/utf8.hpp"

namespace quarvel::shell {

namespace {
constexpr const char* kInvalid = "invalid args `options` for command `open`: ";

// "png" becomes "*.[pP][nN][gG]", and "t?x" becomes "*.[tT][?][xX]": glob metacharacters are
// bracketed so they match only themselves. Other bytes, including UTF-8 bytes in the default C
// locale, are copied unchanged.
std::string any_case_pattern(const std::string& extension) {
  std::string p = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      p += '[';
      p += char(std::tolower(c));
      p += char(std::toupper(c));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      p += '[';
      p += char(c);
      p += ']';
    } else {
      p += char(c);
    }
  }
  return p;
}
}  // namespace

Result<DialogOptions> read_dialog_options(const nlohmann::json& args) {
  DialogOptions o;
  auto it = args.find("options");
  if (it == args.end() || it->is_null()) return o;
  if (!it->is_object()) return fail(std::string(kInvalid) + "expected an object");
  const nlohmann::json& j = *it;
  // Both helpers leave `out` untouched when the key is absent or null, and fail only on a value of
  // the wrong type.
  auto text = [&](const char* key, std::optional<std::string>& out) -> Status {
    auto v = j.find(key);
    if (v == j.end() || v->is_null()) return {};
    if (!v->is_string()) return fail(std::string(kInvalid) + key + " must be a string");
    out = v->get<std::string>();
    return {};
  };
  auto flag = [&](const char* key, bool& out) -> Status {
    auto v = j.find(key);
    if (v == j.end() || v->is_null()) return {};
    if (!v->is_boolean()) return fail(std::string(kInvalid) + key + " must be a boolean");
    out = v->get<bool>();
    return {};
  };
  QV_CHECK(text("defaultPath", o.default_path));
  QV_CHECK(text("title", o.title));
  QV_CHECK(flag("directory", o.directory));
  QV_CHECK(flag("multiple", o.multiple));
  if (auto f = j.find("filters"); f != j.end() && !f->is_null()) {
    if (!f->is_array()) return fail(std::string(kInvalid) + "filters must be a list");
    for (const auto& e : *f) {
      // Each filter needs a string name and an array of extensions; an empty array is accepted and
      // gives a filter with no patterns.
      if (!e.is_object() || !e.contains("name") || !e["name"].is_string() || !e.contains("extensions") ||
          !e["extensions"].is_array())
        return fail(std::string(kInvalid) + "a filter needs a name and extensions");
      DialogFilter filter{e["name"].get<std::string>(), {}};
      for (const auto& x : e["extensions"]) {
        if (!x.is_string()) return fail(std::string(kInvalid) + "extensions must be strings");
        // A lone "*" stays a match-all pattern instead of becoming "*.[*]".
        filter.patterns.push_back(x == "*" ? "*" : any_case_pattern(x.get<std::string>()));
      }
      o.filters.push_back(std::move(filter));
    }
  }
  return o;
}

std::string dialog_answer(const DialogOptions& options, const std::vector<std::string>& chosen) {
  // A cancelled dialog answers null whether or not multiple is set.
  if (chosen.empty()) return "null";
  // Without multiple, only the first chosen path is reported.
  if (!options.multiple) return nlohmann::json(utf8_lossy(chosen.front())).dump();
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : chosen) list.push_back(utf8_lossy(p));
  return list.dump();
}

}  // namespace quarvel::shell
