#pragma once
// Hooks of the page-test build of the desktop shell (compiled only with
// QUARVEL_PAGE_TEST_HOOKS, never into the shipped executable). Each acts only
// when its environment variable is set:
//   QUARVEL_TEST_LOG=<file>             lines for the test to read
//   QUARVEL_TEST_DIALOG_ANSWERS=<file>  one JSON answer per line in place of the file dialog
//                                       and of the save dialog of the page's downloads
//                                       and the chooser of its file inputs
//   QUARVEL_TEST_PAGE_SCRIPT=<file>     JavaScript run after every page load, after
//                                       `const PAGE_LOAD = <n>;` (1 for the first)
// and the script message handler `quarvelTest` takes "log <text>",
// "snapshot <png path>", "resize <w> <h>", "click <x> <y>" (a real pointer
// click at a point of the view), "kill-web-process" (SIGKILL to the page's
// process) and "quit <code>" from the page.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "context/app_handle.hpp"
#include "quarvel/base/result.hpp"
#include "shell/dialog.hpp"

namespace quarvel::shell::test_hooks {

// Managed states of the test build: the real executable as the worker.
void configure(context::App& app);

// Registers `quarvelTest` on the view's content manager; `quit` ends the
// application with the given status.
void attach(WebKitWebView* view, WebKitUserContentManager* content, void (*quit)(int code));

// Called on every finished load; runs the page script each time.
void page_loaded(WebKitWebView* view);

// The scripted answer for one dialog request, or nothing when answers are not
// scripted (the real dialog opens then).
std::optional<Result<std::string>> dialog_answer(const DialogOptions& options);

// The scripted answer for the save dialog of a download offered under
// `suggested_name`: a path (the user's confirmed choice, an existing file
// included) or nothing when cancelled; nothing at all when answers are not
// scripted (the real dialog opens then).
std::optional<Result<std::optional<std::string>>> save_dialog_answer(const std::string& suggested_name);

// Appends one line to the test log, when there is one.
void log_line(std::string_view text);

}  // namespace quarvel::shell::test_hooks
