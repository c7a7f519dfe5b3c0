#pragma once
#include <string>
#include <system_error>

namespace quarvel {

// "<description> (os error N)", the description in the C locale whatever the
// process locale is (GTK sets it), e.g. "No such file or directory (os error 2)".
std::string os_error_text(int errnum);
// The same for the current errno.
std::string last_os_error();
inline std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

}  // namespace quarvel
