#pragma once
// A URL connection: one request loaded over HTTP or HTTPS (libcurl), its
// events reported to a delegate on the loading thread the connection runs on.
//
// The connection follows no redirect itself: each one is put to the
// delegate as a proposed request, and the load goes on with the request the
// delegate returns (or ends with the redirect response when it returns
// none).
//
// Credentials stay with their origin (scheme, host and port): a redirect to
// another origin is proposed without the Authorization, Cookie and
// Proxy-Authorization fields, and such a field that the delegate's answer
// still carries unchanged from the request being redirected is dropped as
// well; only a value the delegate set anew for the new origin goes there.
// A redirect from https to plain http fails the load with
// kURLErrorRequiresSecureConnection unless shouldFollowInsecureRedirect
// allows it. A method that is not a token, or a header field whose name or
// value holds CR, LF or NUL, fails the load before anything is sent (a
// redirect's answer too).
//
// It trusts no server itself either: every certificate chain is put
// to the delegate as a server-trust challenge during the handshake, and a 401
// with a Basic login as an HTTP challenge.
//
// A connection may bound the body it hands over (setMaximumBodyLength): a
// response that announces more (Content-Length) or sends more fails the
// load with kURLErrorDataLengthExceedsMaximum, before any byte past the
// ceiling reaches the delegate. Callers that keep a reply in memory state
// their ceiling, kDefaultReplyCeiling where they have no reason for another.
//
// Every load has a deadline for the whole of it (loadDeadline): the
// request's own, or what its ceiling needs on the slowest line expected.
// A reply that comes slowly but steadily fails there with
// kURLErrorTimedOut, where the stall time (timeoutInterval) alone would
// let a byte a second go on for hours.
//
// Threads: create the connection anywhere; start, cancel and destroy it on
// its loading thread (inside delegate calls too). After cancel no delegate
// call follows. The delegate is not owned and must outlive the load or
// cancel it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/Error.h"
#include "net/URLAuthenticationChallenge.h"
#include "net/URLRequest.h"
#include "net/URLResponse.h"

namespace plat {

// The most bytes of a reply a caller keeps in memory when it states no
// ceiling of its own: the property-list reader's cap, far above any reply
// the program's services give.
inline constexpr uint64_t kDefaultReplyCeiling = uint64_t{8} << 20;

// The slowest line a reply is expected over (32 kbit/s, below any mobile
// line in use): a load whose request states no deadline may take its stall
// time plus its ceiling at this rate.
inline constexpr double kSlowestLineBytesPerSecond = 4096;

// Seconds a load of `request` may take in all: the request's
// deadlineInterval when it states one, else its timeoutInterval plus
// `ceiling` (kDefaultReplyCeiling when there is none, as for a download
// to a file) at kSlowestLineBytesPerSecond: 76 s for a 64 KB reply, about
// 35 min for 8 MB.
double loadDeadline(const URLRequest& request, std::optional<uint64_t> ceiling);

class URLConnection;
class URLLoadingThread;

class URLConnectionDelegate {
 public:
  virtual ~URLConnectionDelegate() = default;

  // A redirect: the proposed request, and the response that asked for it.
  // Nullopt takes the redirect response as the answer.
  virtual std::optional<URLRequest> willSendRequest(URLConnection&, const URLRequest& proposed,
                                                    const URLResponse& /*redirectResponse*/) {
    return proposed;
  }
  // Whether a redirect from https to plain http may go on with `chosen`, the
  // request willSendRequest returned. The default refuses: the load fails.
  virtual bool shouldFollowInsecureRedirect(URLConnection&, const URLRequest& /*chosen*/) { return false; }
  // The default trusts a chain that the system's anchors trust for the host,
  // and goes on without a credential otherwise.
  virtual void willSendRequestForAuthenticationChallenge(URLConnection&, URLAuthenticationChallenge& challenge);
  virtual void didReceiveResponse(URLConnection&, const URLResponse&) {}
  virtual void didReceiveData(URLConnection&, const uint8_t* /*bytes*/, size_t /*length*/) {}
  virtual void didSendBodyData(URLConnection&, int64_t /*bytesWritten*/, int64_t /*totalBytesWritten*/,
                               int64_t /*totalBytesExpectedToWrite*/) {}
  virtual void didFinishLoading(URLConnection&) {}
  virtual void didFailWithError(URLConnection&, const Error&) {}
};

class URLConnection {
 public:
  URLConnection(URLRequest request, URLConnectionDelegate* delegate, URLLoadingThread& thread);
  ~URLConnection();
  URLConnection(const URLConnection&) = delete;
  URLConnection& operator=(const URLConnection&) = delete;

  const URLRequest& originalRequest() const { return original_; }
  URLLoadingThread& thread() const { return thread_; }

  void start();
  void cancel();
  // Stops reading and sending until unpaused (on the loading thread, outside
  // delegate calls); a connection paused before it starts starts paused.
  void setPaused(bool paused);
  // The most body bytes of the response the delegate is handed; none bounds
  // nothing (the default). May be changed on the loading thread while
  // loading, inside delegate calls too: a download that bounds its file
  // itself lifts it once the response is known.
  void setMaximumBodyLength(std::optional<uint64_t> bytes) { maximumBodyLength_ = bytes; }
  std::optional<uint64_t> maximumBodyLength() const { return maximumBodyLength_; }

  // The loading thread's record of a load in progress (internal).
  struct Transfer;

 private:
  friend class URLLoadingThread;

  URLRequest original_;
  URLConnectionDelegate* delegate_;
  URLLoadingThread& thread_;
  Transfer* transfer_ = nullptr;  // owned by the loading thread once started
  bool started_ = false;          // a connection loads once
  bool paused_ = false;
  std::optional<uint64_t> maximumBodyLength_;
};

}  // namespace plat
