// The script injected at the start of every page of the main window, before the
// page's own scripts (web/BRIDGE.md): the marker and the way out to the native
// side. The page adds receive() to the same object; the shell calls it with
// every answer and event.
#include "shell/bridge.hpp"

namespace quarvel::shell {

std::string_view page_script() {
  static constexpr std::string_view kScript = R"JS(
(() => {
  if (window.__QUARVEL__) return;
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quarvel;
  if (!port) return;
  const bridge = {
    desktop: true,
    postMessage(text) {
      port.postMessage(String(text));
    },
  };
  Object.defineProperty(window, '__QUARVEL__', { value: bridge, writable: false, configurable: false });
})();
)JS";
  return kScript;
}

}  // namespace quarvel::shell
