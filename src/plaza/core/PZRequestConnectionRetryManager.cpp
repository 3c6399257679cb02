/*
 * Carries out, after a connection's handlers have run, what they asked for: an alert, a resend or
 * a session repair. performRetries does one step per call. An alert comes first and calls it again
 * on dismissal, then a repair takes precedence over a plain resend. The manager holds its
 * connection weakly, so the callbacks that may outlive a call capture a strong pointer to it,
 * which also keeps the manager's own this valid.
 */
#include "plaza/core/PZRequestConnectionRetryManager.h"

#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZRequestConnection.h"
#include "plaza/core/PZRequestMetadata.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZUtility.h"
#include "ui/Alert.h"

PZRequestConnectionRetryManagerAlertViewHelper::~PZRequestConnectionRetryManagerAlertViewHelper() {
  callback_ = nullptr;
}

void PZRequestConnectionRetryManagerAlertViewHelper::show(std::string title, std::string message,
                                                          std::string cancelButtonTitle, std::function<void()> handler) {
  callback_ = std::move(handler);
  // Weak, because the helper owns alert_ and the alert's handler refers back to the helper; a
  // strong pointer there would tie the two in a cycle.
  std::weak_ptr<PZRequestConnectionRetryManagerAlertViewHelper> weak = weak_from_this();
  plat::DispatchQueue::main().async([weak, title = std::move(title), message = std::move(message),
                                     button = std::move(cancelButtonTitle)]() mutable {
    const auto self = weak.lock();
    if (!self) return;
    self->alert_ = plat::Alert::create(plat::Alert::Style::Alert, std::move(title), std::move(message),
                                       std::move(button), {}, [weak](plat::Alert&, int index) {
                                         if (const auto helper = weak.lock()) {
                                           helper->alertViewDidDismissWithButtonIndex(index);
                                         }
                                       });
    self->alert_->show();
    plat::logAlert(*self->alert_);
  });
}

void PZRequestConnectionRetryManagerAlertViewHelper::alertViewDidDismissWithButtonIndex(int) {
  // A second dismissal finds the callback gone and does nothing, so one show leads to at most one
  // call.
  if (!callback_) return;
  // Taken, so that what the callback holds (the connection) goes once it ran.
  std::function<void()> callback = std::move(callback_);
  // A moved-from std::function is valid but unspecified, so it is emptied explicitly for the test
  // above to hold.
  callback_ = nullptr;
  plat::DispatchQueue::main().async(std::move(callback));
}

PZRequestConnectionRetryManager::PZRequestConnectionRetryManager(const std::shared_ptr<PZRequestConnection>& connection)
    : requestConnection_(connection),
      alertViewHelper_(std::make_shared<PZRequestConnectionRetryManagerAlertViewHelper>()) {}

void PZRequestConnectionRetryManager::addRequestMetadata(std::shared_ptr<PZRequestMetadata> metadata) {
  requestMetadatas_.push_back(std::move(metadata));
}

void PZRequestConnectionRetryManager::performRetries() {
  const std::shared_ptr<PZRequestConnection> connection = requestConnection_.lock();
  // An empty message counts as no message and goes straight on to the retries.
  if (alertMessage_ && !alertMessage_->empty()) {
    // The connection (which owns this manager) lives until the dismissal.
    alertViewHelper_->show("", *alertMessage_, PZUtility::localizedStringForKey("PZE:AlertMessageButton", "OK"),
                           [this, connection] {
                             // Cleared before the second call; otherwise performRetries would take
                             // this branch again and show the same alert without end.
                             alertMessage_.reset();
                             performRetries();
                           });
    return;
  }
  if (requestMetadatas_.empty()) return;
  // Requests collected for a plain retry share the list with those awaiting the repair, so in this
  // state they too wait for its outcome.
  if (state_ == StateRepairSession) {
    const std::shared_ptr<PZSession> session = sessionToReconnect_;
    if (!session) return;
    plat::RunLoop* loop = session->affinitizedRunLoop();
    // A session without a run loop of its own is repaired on the main one.
    if (!loop) loop = &plat::RunLoop::main();
    loop->post([this, connection, session] {
      session->repairWithHandler([this, connection](PZSession& repaired, const std::optional<plat::Error>& error) {
        if (!error && repaired.isOpen()) {
          repairSuccess();
        } else {
          repairFailed();
        }
      });
    });
    return;
  }
  // The same metadata objects are handed on, so the retry count and the first attempt's outcome go
  // with them into the new connection.
  PZRequestConnection::createWithMetadata(requestMetadatas_)->start();
}

void PZRequestConnectionRetryManager::repairSuccess() {
  if (requestMetadatas_.empty()) return;
  const std::shared_ptr<PZRequestConnection> connection = requestConnection_.lock();
  auto resend = PZRequestConnection::create();
  const int32_t behavior = connection ? connection->errorBehavior() : PZRequestConnectionErrorBehaviorNone;
  // Masks out alert and reconnect, so a resent request cannot start another repair: behaviour 7 (1
  // + 2 + 4) becomes 1, retry alone. A connection that is gone gives 0.
  resend->setErrorBehavior(behavior &
                           ~(PZRequestConnectionErrorBehaviorAlertUser | PZRequestConnectionErrorBehaviorReconnectSession));
  for (const auto& metadata : requestMetadatas_) {
    // The reconnect wrapper had set this to false, and PZRequestMetadata adds wrappers only while
    // it is true.
    metadata->request()->setCanCloseSessionOnError(true);
    // The caller's own handler is passed, not the wrapped one, so the old wrappers do not end up
    // inside new ones.
    resend->addRequest(metadata->request(), metadata->originalCompletionHandler(), metadata->batchParameters());
  }
  resend->start();
}

void PZRequestConnectionRetryManager::repairFailed() {
  const std::shared_ptr<PZRequestConnection> connection = requestConnection_.lock();
  for (const auto& metadata : requestMetadatas_) {
    const std::shared_ptr<PZSession>& session = metadata->request()->session();
    // When two requests share an open session, the first closes it and the second finds it closed,
    // so it is closed once.
    if (session && session->isOpen() && !session->isRepairing()) {
      session->closeAndClearTokenInformation(metadata->originalError());
    }
    if (metadata->originalCompletionHandler()) {
      metadata->originalCompletionHandler()(connection, metadata->originalResult(), metadata->originalError());
    }
  }
}
