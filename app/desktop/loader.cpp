#include "desktop/loader.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "quarvel/base/os_error.hpp"
#include "worker/fd_io.hpp"

// The stripped desktop module, placed into the executable at build time.
extern "C" const uint8_t quarvel_desktop_module[];
extern "C" const uint8_t quarvel_desktop_module_end[];

namespace quarvel::desktop {
namespace {

int fatal(const std::string& why) {
  (void)io::write_all(2, "Nie można uruchomić Quarvel: " + why + "\n");
  return 101;
}

}  // namespace

int run(int argc, char** argv) {
  // An anonymous in-memory file: nothing is written to disk, and the module
  // always matches the executable it came with, also after a self-update.
  int fd = ::memfd_create("quarvel-desktop", MFD_CLOEXEC);
  if (fd < 0) return fatal(last_os_error());
  const size_t size = size_t(quarvel_desktop_module_end - quarvel_desktop_module);
  if (auto w = io::write_all(fd, {reinterpret_cast<const char*>(quarvel_desktop_module), size}); !w) {
    ::close(fd);
    return fatal(w.error());
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);  // the mapping keeps the contents
  if (!module) return fatal(::dlerror());
  using Main = int (*)(int, char**);
  auto entry = reinterpret_cast<Main>(::dlsym(module, "quarvel_desktop_main"));
  if (!entry) return fatal(::dlerror());
  return entry(argc, argv);
}

}  // namespace quarvel::desktop
