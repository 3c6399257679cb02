#pragma once
// PZAppEvents: the events the client logs about itself (implicit events:
// logins, dialogs, request errors) for the application's usage insights.
//
// Until the events are batched and sent, an implicit event goes to the
// recorder installed here (tests install one); without a recorder it is
// dropped.
//
// Threads: any; the recorder is called on the logging thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Value.h"

class PZSession;

class PZAppEvents {
 public:
  struct ImplicitEvent {
    std::string eventName;
    std::optional<double> valueToSum;
    plat::Value parameters;
    std::weak_ptr<PZSession> session;
  };
  using ImplicitEventRecorder = std::function<void(const ImplicitEvent& event)>;

  PZAppEvents() = delete;

  static void logImplicitEvent(std::string eventName, std::optional<double> valueToSum, plat::Value parameters,
                               const std::shared_ptr<PZSession>& session);
  // Replaces the recorder (none drops the events).
  static void setImplicitEventRecorder(ImplicitEventRecorder recorder);
};
