#pragma once
// Desktop services the shell provides and the native commands use: opening a
// folder or web address with the user's default program, and showing a desktop
// notification. The shell supplies the real ones; tests record calls.
#include <optional>
#include <string>
#include <string_view>

#include "quarvel/base/result.hpp"

namespace quarvel::context {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens an absolute path or a URL with the default program, without waiting
  // for that program; fails when the desktop cannot start one for the target.
  virtual Status open(std::string_view target) = 0;
  // The same for a finished job's output folder, which the processing command
  // opens and the page then asks for once more to learn the outcome: an opener
  // that tells the two apart answers that one request without a second window.
  virtual Status open_job_output(std::string_view target) { return open(target); }
};

struct DesktopNotification {
  std::string title;
  std::string body;
  std::optional<std::string> sound;  // a sound-theme name
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows the notification; failures are the notifier's to swallow.
  virtual void show(const DesktopNotification& n) = 0;
};

}  // namespace quarvel::context
