#pragma once
// The desktop notification service (org.freedesktop.Notifications on the
// session bus) as the application's Notifier. Every failure is dropped: no bus,
// no service, or a service that does not answer within the timeout.
#include <string>

#include "context/platform.hpp"

namespace quarvel::context {

// The Notify call's arguments as GVariant text, for checking what is sent.
std::string notify_arguments_text(const context::DesktopNotification& n);

class DesktopNotifier final : public context::Notifier {
 public:
  explicit DesktopNotifier(int timeout_ms = 3000) : timeout_ms_(timeout_ms) {}
  void show(const context::DesktopNotification& n) override;

 private:
  int timeout_ms_;
};

}  // namespace quarvel::context
