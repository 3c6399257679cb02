#pragma once
// One URL load whose events reach a delegate on the main run loop, for the
// library's screens and clients that live on the main thread. The load runs
// on the library's loading thread ("zelvo.kovconnection"); each event is
// handed to the main run loop and delivered only while the connection
// lives and has not been cancelled, so cancel() (or dropping the
// connection) ends it silently. A reply larger than kLargestReply fails
// with kURLErrorDataLengthExceedsMaximum rather than being held.
//
// Main thread only. The delegate is not owned; it may cancel or drop the
// connection from inside any of its calls.

#include <cstddef>
#include <memory>
#include <string>

#include "foundation/Error.h"
#include "net/URLRequest.h"
#include "net/URLResponse.h"

class KOVConnection;

class KOVConnectionDelegate {
 public:
  virtual ~KOVConnectionDelegate() = default;
  virtual void connectionDidReceiveResponse(KOVConnection&, const plat::URLResponse&) {}
  virtual void connectionDidReceiveData(KOVConnection&, const std::string& bytes) { (void)bytes; }
  virtual void connectionDidFinishLoading(KOVConnection&) {}
  virtual void connectionDidFailWithError(KOVConnection&, const plat::Error&) {}
};

class KOVConnection {
 public:
  static constexpr size_t kLargestReply = size_t{1} << 20;

  // Starts loading at once.
  KOVConnection(plat::URLRequest request, KOVConnectionDelegate* delegate);
  ~KOVConnection();
  KOVConnection(const KOVConnection&) = delete;
  KOVConnection& operator=(const KOVConnection&) = delete;

  // Ends the load; the delegate hears nothing more.
  void cancel();
  // Until the load finished, failed or was cancelled.
  bool isLoading() const { return load_ != nullptr; }
  const plat::URLRequest& request() const { return request_; }

  // The loading thread's side of the load (internal).
  struct Load;

 private:
  plat::URLRequest request_;
  KOVConnectionDelegate* delegate_;
  std::shared_ptr<Load> load_;
  // The connection as the load's deliveries see it: cleared when it goes.
  std::shared_ptr<KOVConnection*> self_;
};
