#pragma once
// Wiping local data: the processing history alone, or everything the
// application keeps (analysis cache entries and every row of the database).
// Both refuse while a job is active and hold the active-job slot until the
// deletion is done, so no job can start in between.
#include "maintenance/cache.hpp"
#include "quarvel/base/result.hpp"

namespace quarvel {
class Storage;
}
namespace quarvel::context {
class App;
}
namespace quarvel::jobs {
struct AppState;
}
namespace quarvel::watch {
struct WatchSession;
}

namespace quarvel::maintenance {

inline constexpr const char* kStopProcessingFirst = "Stop processing first";

Status clear_processing_history(Storage& storage, jobs::AppState& app_state);

// Switches automation off first, whatever follows; a failed cache deletion
// leaves the database untouched.
Status clear_application_data(watch::WatchSession& session, Storage& storage, jobs::AppState& app_state,
                              const Deleter& remove = delete_entry);
Status clear_application_data(const context::App& app, Storage& storage, jobs::AppState& app_state);

}  // namespace quarvel::maintenance
