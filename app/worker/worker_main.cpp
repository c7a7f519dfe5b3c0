// The worker on the process's own standard input and output: the one place that
// binds the worker to the engine's batch, so the protocol side builds and tests
// without the image stack.
#include <cstdlib>
#include <malloc.h>

#include "worker/worker.hpp"

// Under AddressSanitizer or ThreadSanitizer the sanitizer's allocator serves
// every allocation and glibc's arenas are never set up: tuning them means
// nothing, and trimming them crashes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUARVEL_GLIBC_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUARVEL_GLIBC_HEAP 0
#endif
#endif
#ifndef QUARVEL_GLIBC_HEAP
#define QUARVEL_GLIBC_HEAP 1
#endif

namespace quarvel::worker {

namespace {

// One job, then exit. A decoding job keeps freed image buffers for the next
// input instead of handing them back to the system and faulting fresh zeroed
// pages in again, which otherwise costs a cold worker about a tenth of its CPU
// time. A lossless job's buffers come in many sizes, so keeping them all in the
// heap lets its peak grow with the batch; its batch threads keep their own large
// buffers within their largest input's need instead. The rest it keeps in the
// heap below 4 MiB, maps above (a fixed threshold, which glibc would otherwise
// raise after the first free), and returns the heap's free pages after each input.
void set_heap_policy(const quarvel_core::Pipeline& pipeline) {
  if constexpr (!QUARVEL_GLIBC_HEAP) return;
  if (pipeline.losslessOptimize) {
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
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
    if (!pipeline.losslessOptimize) return quarvel_core::run(std::move(paths), pipeline, control, callback);
    const quarvel_core::ResultCallback trimmed = [&callback](quarvel_core::ResultEntry entry) {
      callback(std::move(entry));
      if constexpr (QUARVEL_GLIBC_HEAP) malloc_trim(0);
    };
    return quarvel_core::run(std::move(paths), pipeline, control, trimmed);
  };
  return run(std::move(o));
}

}  // namespace quarvel::worker
