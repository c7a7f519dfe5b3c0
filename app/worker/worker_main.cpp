// The worker on the process's own standard input and output: the one place that
// binds the worker to the engine's batch, so the protocol side builds and tests
// without the image stack.
#include <cstdlib>

#include "worker/worker.hpp"

namespace quarvel::worker {

Status run() {
  Options o;
  if (const char* p = std::getenv("QUARVEL_PRIORITY")) o.priority = std::string(p);
  o.engine = quarvel_core::run;
  return run(std::move(o));
}

}  // namespace quarvel::worker
