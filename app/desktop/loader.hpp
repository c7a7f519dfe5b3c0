#pragma once
// Starts the desktop application from the module embedded in this executable.
namespace quarvel::desktop {

// Returns the desktop application's exit status, or 101 when the module cannot
// be loaded.
int run(int argc, char** argv);

}  // namespace quarvel::desktop
