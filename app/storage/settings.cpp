// Saved values: one JSON value per text key, replaced whole.
#include "storage/json_text.hpp"
#include "storage/storage.hpp"

namespace quarvel {

// A key that was never set gives an empty optional; a stored text that does not parse is an error,
// not an absent value.
Result<std::optional<nlohmann::json>> Storage::get(std::string_view key) {
  return locked([&](sqlite::Db& db) -> Result<std::optional<nlohmann::json>> {
    QV_TRY(stmt, db.prepare("SELECT value FROM settings WHERE key=?1"));
    QV_CHECK(stmt.bind(1, key));
    QV_TRY(row, stmt.step());
    if (!row) return std::optional<nlohmann::json>{};
    QV_TRY(text, stmt.text(0));
    QV_TRY(value, storage_json::parse(text));
    return std::optional<nlohmann::json>(std::move(value));
  });
}

// Inserts the key or replaces its whole value; a value that cannot be dumped fails before anything
// is written.
Status Storage::set(std::string_view key, const nlohmann::json& value) {
  return locked([&](sqlite::Db& db) -> Status {
    QV_TRY(text, storage_json::dump(value));
    return db.run(
        "INSERT INTO settings(key,value) VALUES(?1,?2) "
        "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
        key, text);
  });
}

}  // namespace quarvel
