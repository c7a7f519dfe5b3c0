// Storing each result a running job reports: the store's most frequent write.
#include "storage/storage.hpp"

namespace quarvel {

Status Storage::result(int64_t id, const quarvel_core::ResultEntry& entry) {
  const char* status = entry.error ? "error" : !entry.output ? "processing" : "done";
  std::string text;
  try {
    text = entry.to_text();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return locked([&](sqlite::Db& db) {
    return db.run("UPDATE files SET result=?1,status=?2 WHERE job_id=?3 AND path=?4", text, status, id, entry.path);
  });
}

}  // namespace quarvel
