#pragma once
// PZRequestConnectionRetryManager: what a request connection's error
// behaviours collect while its handlers run, acted on once they all have
// (performRetries, on the main queue): first the alert with the message a
// handler asked for, then either the requests to retry, sent again in a new
// connection, or the one session to repair, whose requests are re-sent
// when the repair succeeds and answered with their first attempt when it
// fails. The manager belongs to its connection and keeps it alive only
// while an alert shows or a repair runs.
//
// Threads: the main thread, but for the repair, which runs on the session's
// own thread (its run loop) and calls repairSuccess or repairFailed there.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PZRequestConnection;
class PZRequestMetadata;
class PZSession;
namespace plat {
class Alert;
}

// Shows the one alert and calls back, on the main queue, once it is gone.
class PZRequestConnectionRetryManagerAlertViewHelper
    : public std::enable_shared_from_this<PZRequestConnectionRetryManagerAlertViewHelper> {
 public:
  ~PZRequestConnectionRetryManagerAlertViewHelper();
  // Keeps the handler, then shows the alert on the next main-queue turn
  // with the button as its only (cancel) button.
  void show(std::string title, std::string message, std::string cancelButtonTitle, std::function<void()> handler);
  void alertViewDidDismissWithButtonIndex(int buttonIndex);
  const std::shared_ptr<plat::Alert>& alert() const { return alert_; }

 private:
  std::function<void()> callback_;
  std::shared_ptr<plat::Alert> alert_;
};

class PZRequestConnectionRetryManager {
 public:
  enum State : int32_t { StateNormal = 0, StateRepairSession = 2 };

  explicit PZRequestConnectionRetryManager(const std::shared_ptr<PZRequestConnection>& connection);

  void addRequestMetadata(std::shared_ptr<PZRequestMetadata> metadata);
  void performRetries();
  // The repair's outcome: re-send the collected requests in a new
  // connection, or close their sessions and answer each with its first
  // attempt.
  void repairSuccess();
  void repairFailed();

  State state() const { return state_; }
  void setState(State state) { state_ = state; }
  const std::shared_ptr<PZSession>& sessionToReconnect() const { return sessionToReconnect_; }
  void setSessionToReconnect(std::shared_ptr<PZSession> session) { sessionToReconnect_ = std::move(session); }
  const std::optional<std::string>& alertMessage() const { return alertMessage_; }
  void setAlertMessage(std::optional<std::string> message) { alertMessage_ = std::move(message); }
  const std::vector<std::shared_ptr<PZRequestMetadata>>& requestMetadatas() const { return requestMetadatas_; }
  const std::shared_ptr<PZRequestConnectionRetryManagerAlertViewHelper>& alertViewHelper() const {
    return alertViewHelper_;
  }

 private:
  State state_ = StateNormal;
  std::weak_ptr<PZRequestConnection> requestConnection_;
  std::shared_ptr<PZSession> sessionToReconnect_;
  std::optional<std::string> alertMessage_;
  std::vector<std::shared_ptr<PZRequestMetadata>> requestMetadatas_;
  std::shared_ptr<PZRequestConnectionRetryManagerAlertViewHelper> alertViewHelper_;
};
