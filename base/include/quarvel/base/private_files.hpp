#pragma once
// Files and folders private to the account. What the application keeps about
// the user's jobs (paths, titles, notes, log records) is nobody else's to read,
// also where an earlier version made it readable to all.
#include <string>

#include "quarvel/base/result.hpp"

namespace quarvel {

// Clears the group and other permission bits of a plain file or folder that this
// account owns. Anything else is left as it is: a missing path, another
// account's file, a link (never followed) or a special file.
void tighten_own(const std::string& path);

// Creates the folder mode 0700, its missing parents by the umask; whatever
// stands at the path already counts as made, for the caller to check.
Status create_private_folder(const std::string& path);

// The folder, created mode 0700 when missing (missing parents by the umask) and
// tightened when it exists; fails with the system's text where no folder can be
// made or something else stands at the path.
Status make_private_folder(const std::string& path);

}  // namespace quarvel
