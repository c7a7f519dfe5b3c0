/*
 * Implements Args' typed readers over a borrowed JSON argument object, along with the error texts
 * the dispatcher answers. Each required reader first looks up the key and fails with the
 * missing-key text wrapped as an invalid-args error. It then converts the value with a shared
 * record field reader and wraps any conversion error the same way, so every failure names both key
 * and command. The optional readers treat a missing key and a JSON null alike as absent.
 * too_deep_member lets the dispatcher reject an already-parsed object nested deeper than the text
 * reader accepts.
 */
#include "commands/args.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>
#include <vector>

#include "quarvel/base/json_record.hpp"

namespace quarvel::commands {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string missing_state_text(std::string_view field, std::string_view command) {
  return fmt::format("state not managed for field `{}` on command `{}`; register it before using this command", field,
                     command);
}

// Each top-level member gets its own depth-first walk. With levels = 2, {"a": [[[1]]]} reaches the
// innermost array at open 2 and answers "a". {"a": [[1]]} answers nothing, because the scalar 1 at
// open 2 is skipped before the check.
std::optional<std::string> too_deep_member(const nlohmann::json& args, size_t levels) {
  if (!args.is_object()) return std::nullopt;
  std::vector<std::pair<const nlohmann::json*, size_t>> stack;  // a value and the levels open inside it
  for (auto member = args.begin(); member != args.end(); ++member) {
    stack.assign(1, {&member.value(), 0});
    while (!stack.empty()) {
      auto [value, open] = stack.back();
      stack.pop_back();
      // Scalars end a path before the depth check, so only a structured value at depth `levels`
      // trips the limit, even an empty {} or [].
      if (!value->is_structured()) continue;
      if (open == levels) return member.key();
      for (const auto& inner : *value) stack.emplace_back(&inner, open + 1);
    }
  }
  return std::nullopt;
}

const nlohmann::json* Args::find(std::string_view key) const {
  // A non-object argument value (array, null or scalar) reads as having no members, so every
  // required key reports as missing.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

std::unexpected<std::string> Args::invalid(std::string_view key, std::string_view reason) const {
  return fail(invalid_args_text(key, command_, reason));
}

Result<const nlohmann::json*> Args::required(std::string_view key) const {
  if (const nlohmann::json* v = find(key)) return v;
  // The missing-key text becomes the reason inside the invalid-args text, for example "invalid
  // args `path` for command `x`: command x missing required key path".
  return invalid(key, missing_key_text(command_, key));
}

namespace {

// Reads a member with one of the shared record field readers.
template <class T>
Result<T> field(const nlohmann::json& v) {
  T out{};
  // QV_CHECK passes the reader's bare error text up; each caller then wraps it with the key and
  // the command.
  QV_CHECK(json::read_field(v, out));
  return out;
}

Result<int64_t> signed64(const nlohmann::json& v) {
  // The bounds are the full int64 range, so no int64 value is refused for its range.
  return json::value_signed(v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), "i64");
}

}  // namespace

Result<std::string> Args::text(std::string_view key) const {
  QV_TRY(v, required(key));
  auto r = field<std::string>(*v);
  if (!r) return invalid(key, r.error());
  return r;
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  const nlohmann::json* v = find(key);
  // A present, non-null value must still pass the string reader; only missing and null count as
  // absent.
  if (!v || v->is_null()) return std::nullopt;
  auto r = field<std::string>(*v);
  if (!r) return invalid(key, r.error());
  return std::optional<std::string>(std::move(*r));
}

Result<int64_t> Args::i64(std::string_view key) const {
  QV_TRY(v, required(key));
  auto r = signed64(*v);
  if (!r) return invalid(key, r.error());
  return r;
}

Result<std::optional<int64_t>> Args::optional_i64(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  auto r = signed64(*v);
  if (!r) return invalid(key, r.error());
  return std::optional<int64_t>(*r);
}

Result<uint32_t> Args::u32(std::string_view key) const {
  QV_TRY(v, required(key));
  auto r = field<uint32_t>(*v);
  if (!r) return invalid(key, r.error());
  return r;
}

Result<bool> Args::boolean(std::string_view key) const {
  QV_TRY(v, required(key));
  auto r = field<bool>(*v);
  if (!r) return invalid(key, r.error());
  return r;
}

Result<std::vector<std::string>> Args::texts(std::string_view key) const {
  QV_TRY(v, required(key));
  auto r = field<std::vector<std::string>>(*v);
  if (!r) return invalid(key, r.error());
  return r;
}

Result<nlohmann::json> Args::any(std::string_view key) const {
  QV_TRY(v, required(key));
  // The member is returned by value, a copy that no longer depends on the borrowed argument
  // object.
  return *v;
}

Result<quarvel_core::Pipeline> Args::pipeline() const {
  // A non-object argument value is replaced by a static empty object, so from_command always
  // receives an object. Because the object is static, the reference stays valid for the whole
  // process.
  static const nlohmann::json empty = nlohmann::json::object();
  return quarvel_core::Pipeline::from_command(args_.is_object() ? args_ : empty, command_);
}

Result<std::vector<watch::WatchFolder>> Args::watch_folders(std::string_view key) const {
  QV_TRY(v, required(key));
  // List errors are wrapped with the key, like those of the other readers.
  auto r = watch::deserialize_list(*v);
  if (!r) return invalid(key, r.error());
  return r;
}

}  // namespace quarvel::commands
