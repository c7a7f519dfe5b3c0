#include "quarvel/base/os_error.hpp"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <locale.h>

namespace quarvel {

std::string os_error_text(int errnum) {
  // strerror_l with a C locale is thread-safe and immune to setlocale().
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const char* text = c_locale ? strerror_l(errnum, c_locale) : "Unknown error";
  std::string out = text ? text : "Unknown error";
  out += " (os error ";
  out += std::to_string(errnum);
  out += ')';
  return out;
}

std::string last_os_error() { return os_error_text(errno); }

}  // namespace quarvel
