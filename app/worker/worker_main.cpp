// The worker on the process's own standard input and output: the one place that
// binds the worker to the engine's batch, so the protocol side builds and tests
// without the image stack.
#include <cstdlib>
#include <malloc.h>

#include "worker/worker.hpp"

namespace quarvel::worker {

namespace {

// One job, then exit. A decoding job keeps freed image buffers for the next
// input instead of handing them back to the system and faulting fresh zeroed
// pages in again, which otherwise costs a cold worker about a tenth of its CPU
// time. A lossless job spends seconds in deflate per input, so fresh pages cost
// it nothing visible, while buffers of many sizes kept in the heap let its peak
// grow with the batch: every large block goes straight back to the system
// (a fixed threshold, which glibc would otherwise raise after the first free).
void set_heap_policy(const quarvel_core::Pipeline& pipeline) {
  if (pipeline.losslessOptimize) {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
  } else {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
}

}  // namespace

Status run() {
  Options o;
  if (const char* p = std::getenv("QUARVEL_PRIORITY")) o.priority = std::string(p);
  o.engine = [](std::vector<std::string> paths, const quarvel_core::Pipeline& pipeline, quarvel_core::Control& control,
                const quarvel_core::ResultCallback& callback) {
    set_heap_policy(pipeline);
    return quarvel_core::run(std::move(paths), pipeline, control, callback);
  };
  return run(std::move(o));
}

}  // namespace quarvel::worker
