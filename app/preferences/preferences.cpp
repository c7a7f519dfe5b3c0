/*
 * Defines the preference schema as one constexpr table, plus functions that validate a saved
 * record against it and read single values with fallbacks. Each entry comes from a small builder
 * per kind that fills only the fields that kind uses: a fixed version, a switch default, an option
 * default with its allowed values, a limit with default and range, or text with an optional
 * single-name rule. validate rejects a record with an unknown key or a value that fails its
 * entry's check. The read_ functions accept any record and use the table default where a value is
 * missing or has the wrong JSON type.
 */
#include "preferences/preferences.hpp"

#include <array>
#include <stdexcept>

#include "storage/storage.hpp"

namespace quarvel::preferences {
namespace {

constexpr std::string_view kAppearance[] = {"light", "dark", "system"};
constexpr std::string_view kAccent[] = {"green", "mono"};
constexpr std::string_view kLaunch[] = {"studio", "last"};
constexpr std::string_view kUnits[] = {"px", "in", "cm"};
constexpr std::string_view kProcessingMode[] = {"auto", "cpu"};
constexpr std::string_view kPriority[] = {"low", "normal", "high"};
constexpr std::string_view kOutputMode[] = {"original", "custom", "last"};
constexpr std::string_view kCollision[] = {"suffix", "overwrite", "skip", "ask"};
constexpr std::string_view kMetadata[] = {"all", "basic", "none"};
constexpr std::string_view kUpdateChannel[] = {"stable", "beta"};
constexpr std::string_view kInstallBehavior[] = {"ask", "restart"};
constexpr std::string_view kLogLevel[] = {"error", "warn", "info", "debug"};

// Value-initialises every field first, so the fields a kind does not use stay zero or empty.
constexpr Preference make(std::string_view key, Kind kind) {
  Preference p{};
  p.key = key;
  p.kind = kind;
  return p;
}
constexpr Preference sw(std::string_view key, bool on) {
  Preference p = make(key, Kind::Switch);
  p.on = on;
  return p;
}
// The span refers to one of the static arrays above, which live as long as the table.
constexpr Preference opt(std::string_view key, std::string_view dflt, std::span<const std::string_view> options) {
  Preference p = make(key, Kind::Option);
  p.text = dflt;
  p.options = options;
  return p;
}
constexpr Preference lim(std::string_view key, uint64_t dflt, uint64_t min, uint64_t max) {
  Preference p = make(key, Kind::Limit);
  p.number = dflt;
  p.min = min;
  p.max = max;
  return p;
}
constexpr Preference txt(std::string_view key, std::string_view dflt, bool output_name = false) {
  Preference p = make(key, Kind::Text);
  p.text = dflt;
  p.output_name = output_name;
  return p;
}
constexpr Preference version(std::string_view key, uint64_t value) {
  Preference p = make(key, Kind::Version);
  p.number = value;
  return p;
}

// The declared size has to match the entry count. find and defaults walk the entries in this
// order.
constexpr std::array<Preference, 45> kTable = {{
    version("schemaVersion", 1),
    opt("appearance", "light", kAppearance),
    opt("accent", "green", kAccent),
    opt("launch", "studio", kLaunch),
    sw("restoreWindow", true),
    sw("minimizeToTray", false),
    sw("checkUpdates", true),
    sw("completionNotifications", true),
    sw("errorNotifications", true),
    sw("notificationSound", false),
    opt("units", "px", kUnits),
    sw("showWelcome", false),
    opt("processingMode", "auto", kProcessingMode),
    lim("parallel", 0, 0, 16),
    lim("cpuThreads", 0, 0, 256),
    lim("cpuLimit", 75, 25, 100),
    lim("memoryMb", 0, 0, 32768),
    opt("priority", "normal", kPriority),
    txt("tempDirectory", ""),
    lim("cacheGb", 5, 1, 50),
    sw("preserveOrientation", true),
    sw("preserveColorProfile", true),
    sw("stopOnError", false),
    lim("retries", 1, 0, 3),
    txt("inputDirectory", ""),
    opt("outputMode", "original", kOutputMode),
    txt("outputDirectory", ""),
    txt("outputSubfolder", "Quarvel", true),
    txt("filenamePattern", "{name}_{operation}", true),
    opt("collision", "suffix", kCollision),
    sw("preserveFolders", true),
    sw("preserveOriginals", true),
    sw("copyTimestamps", true),
    opt("metadata", "basic", kMetadata),
    sw("createDirectories", true),
    sw("openOutput", false),
    sw("removeCompleted", false),
    sw("automationEnabled", false),
    sw("automationOnStartup", false),
    txt("defaultPreset", "Web optimized"),
    opt("updateChannel", "stable", kUpdateChannel),
    sw("autoDownload", false),
    opt("installBehavior", "ask", kInstallBehavior),
    opt("logLevel", "info", kLogLevel),
    sw("announcements", false),
}};

// A JSON integer of at least 0 written as digits. Parsed text gives those as
// unsigned numbers; a signed one is -0 or a negative number, unless it was built
// in code with a positive value.
std::optional<uint64_t> as_limit(const nlohmann::json& v) {
  // Examples: a parsed 5 is unsigned and gives 5. A parsed -3 is signed and gives nullopt. A
  // json(int64_t{0}) built in code is signed and also gives nullopt, because the test is > 0.
  // Floating values such as 5.0 pass neither test.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() > 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

// Rejects either slash and the two dot names, so the value names one entry inside the output
// folder. An empty string passes.
bool is_output_name(std::string_view s) {
  return s.find_first_of("/\\") == std::string_view::npos && s != "." && s != "..";
}

Status check(const Preference& p, const nlohmann::json& v) {
  switch (p.kind) {
    case Kind::Version:
      // The version also goes through as_limit, so a parsed 1 matches, while 1.0, "1" or a
      // different number is refused as unsupported.
      if (as_limit(v) != p.number) return fail("Unsupported preferences version");
      return {};
    case Kind::Switch:
      if (!v.is_boolean()) return fail("Invalid preference switch");
      return {};
    case Kind::Option: {
      if (!v.is_string()) return fail("Invalid option");
      const auto& s = v.get_ref<const std::string&>();
      // Exact, case-sensitive match against the entry's allowed values.
      for (auto o : p.options)
        if (s == o) return {};
      return fail("Unknown preference option");
    }
    case Kind::Limit: {
      auto n = as_limit(v);
      if (!n) return fail("Invalid resource limit");
      if (*n < p.min || *n > p.max) return fail("Resource limit out of range");
      return {};
    }
    case Kind::Text: {
      if (!v.is_string()) return fail("Invalid text preference");
      const auto& s = v.get_ref<const std::string&>();
      // An embedded NUL is refused with the same message as an overlong text.
      if (s.size() > kMaxTextBytes || s.find('\0') != std::string::npos) return fail("Preference text too long");
      if (p.output_name && !is_output_name(s)) return fail("Invalid output name");
      return {};
    }
  }
  return {};
}

const nlohmann::json* member(const nlohmann::json& record, std::string_view key) {
  // A non-object record such as an array reads as having no members, so reads on it fall back to
  // the defaults.
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

// An unknown key, or a key asked for as the wrong kind, is a programming error. It throws
// logic_error instead of returning a default.
const Preference& entry(std::string_view key, Kind kind) {
  const Preference* p = find(key);
  if (!p || p->kind != kind) throw std::logic_error("no preference of this kind: " + std::string(key));
  return *p;
}

}  // namespace

std::span<const Preference> table() { return kTable; }

// Linear scan of the table. Unknown keys give nullptr.
const Preference* find(std::string_view key) {
  for (const auto& p : kTable)
    if (p.key == key) return &p;
  return nullptr;
}

// Limits and the version come back as unsigned JSON numbers. The trailing null is reached only for
// a kind value outside the enum.
nlohmann::json default_value(const Preference& p) {
  switch (p.kind) {
    case Kind::Version:
    case Kind::Limit:
      return p.number;
    case Kind::Switch:
      return p.on;
    case Kind::Option:
    case Kind::Text:
      return std::string(p.text);
  }
  return nullptr;
}

nlohmann::json defaults() {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& p : kTable) out[std::string(p.key)] = default_value(p);
  return out;
}

Status validate(const nlohmann::json& record) {
  if (!record.is_object()) return fail("Invalid preferences");
  // The object's map keeps its keys in ascending byte order, whatever the text's order.
  for (const auto& [key, value] : record.items()) {
    // An unknown key fails by name before its value is looked at.
    const Preference* p = find(key);
    if (!p) return fail("Unknown preference: " + key);
    QV_CHECK(check(*p, value));
  }
  return {};
}

// A failed storage read and a key never saved both give an empty object, so callers see the
// defaults.
nlohmann::json read(Storage& storage) {
  auto stored = storage.get(kSavedValueKey);
  if (!stored || !*stored) return nlohmann::json::object();
  return std::move(**stored);
}

std::optional<bool> stored_switch(const nlohmann::json& record, std::string_view key) {
  const auto* v = member(record, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::string> stored_string(const nlohmann::json& record, std::string_view key) {
  const auto* v = member(record, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A negative, fractional or non-numeric value counts as absent. A stored number outside the
// entry's range is returned as it is.
std::optional<uint64_t> stored_limit(const nlohmann::json& record, std::string_view key) {
  const auto* v = member(record, key);
  if (!v) return std::nullopt;
  return as_limit(*v);
}

// A stored value that is not a boolean, such as the string "false", counts as missing.
bool read_switch(const nlohmann::json& record, std::string_view key) {
  // A default-off switch is on only for true, a default-on one off only for false.
  return stored_switch(record, key).value_or(entry(key, Kind::Switch).on);
}

// Any stored string is returned as it is, without matching it against the options. Only a
// non-string falls back to the default.
std::string read_option(const nlohmann::json& record, std::string_view key) {
  const auto& p = entry(key, Kind::Option);
  return stored_string(record, key).value_or(std::string(p.text));
}

// Example: cacheGb stored as -1 or as 2.5 reads as the default 5.
uint64_t read_limit(const nlohmann::json& record, std::string_view key) {
  return stored_limit(record, key).value_or(entry(key, Kind::Limit).number);
}

std::string read_text(const nlohmann::json& record, std::string_view key) {
  const auto& p = entry(key, Kind::Text);
  return stored_string(record, key).value_or(std::string(p.text));
}

}  // namespace quarvel::preferences
