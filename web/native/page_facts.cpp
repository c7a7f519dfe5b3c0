// Prints the facts the page keeps copies of, as the program holds them: the
// version, the preferences table, the engine's size limits, the native texts the
// page's dictionary must hold to translate them and the count texts it reads back.
// The page's test (src/nativeAgreement.test.ts) compares its own copies with this output.
#include <iostream>

#include <nlohmann/json.hpp>

#include "context/app_context.hpp"
#include "context/desktop_opener.hpp"
#include "jobs/job_thread.hpp"
#include "preferences/preferences.hpp"
#include "quarvel/core/codec.hpp"
#include "quarvel/core/encode.hpp"

namespace {

const char* kind_name(quarvel::preferences::Kind k) {
  using quarvel::preferences::Kind;
  switch (k) {
    case Kind::Version:
      return "version";
    case Kind::Switch:
      return "switch";
    case Kind::Option:
      return "option";
    case Kind::Limit:
      return "limit";
    case Kind::Text:
      return "text";
  }
  return "?";
}

}  // namespace

int main() {
  namespace prefs = quarvel::preferences;
  nlohmann::json table = nlohmann::json::array();
  for (const prefs::Preference& p : prefs::table()) {
    nlohmann::json row = {{"key", p.key}, {"kind", kind_name(p.kind)}, {"default", prefs::default_value(p)}};
    if (p.kind == prefs::Kind::Option) {
      nlohmann::json options = nlohmann::json::array();
      for (auto o : p.options) options.push_back(o);
      row["options"] = options;
    }
    if (p.kind == prefs::Kind::Limit) row["bounds"] = {p.min, p.max};
    table.push_back(row);
  }
  const nlohmann::json facts = {
      {"version", quarvel::context::kVersion},
      {"preferences", table},
      {"textLimit", prefs::kMaxTextBytes},
      {"maxSourceSide", quarvel_core::kMaxSourceSide},
      {"maxTargetBytes", quarvel_core::kMaxTargetBytes},
      {"nativeTexts", {quarvel::context::kOpenRefused}},
      {"nativeCountTexts", {quarvel::jobs::failures_text(1), quarvel::jobs::failures_text(37)}},
  };
  std::cout << facts.dump(2) << "\n";
  return 0;
}
