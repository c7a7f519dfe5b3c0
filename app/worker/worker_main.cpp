// The worker on the process's own standard input and output: the one place that
// binds the worker to the engine's batch, so the protocol side builds and tests
// without the image stack.
#include <cstdlib>
#include <malloc.h>

#include "worker/worker.hpp"

namespace quarvel::worker {

Status run() {
  // One job, then exit: keep freed image buffers for the next input instead of
  // handing them back to the system and faulting fresh zeroed pages in again,
  // which otherwise costs a cold worker about a tenth of its CPU time.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  Options o;
  if (const char* p = std::getenv("QUARVEL_PRIORITY")) o.priority = std::string(p);
  o.engine = quarvel_core::run;
  return run(std::move(o));
}

}  // namespace quarvel::worker
