#include "services/social/KOVConnection.h"

#include <functional>

#include "foundation/RunLoop.h"
#include "net/URLConnection.h"
#include "net/URLError.h"
#include "net/URLLoadingThread.h"

namespace {

plat::URLLoadingThread& loadingThread() {
  static plat::URLLoadingThread* thread =
      new plat::URLLoadingThread("zelvo.kovconnection");  // lives until the process ends
  return *thread;
}

}  // namespace

// The load lives on the loading thread from its start to its end (holding
// itself) and hands each event to the main run loop, where only a live
// connection that still runs this load takes it.
struct KOVConnection::Load : plat::URLConnectionDelegate {
  std::weak_ptr<KOVConnection*> owner;
  std::unique_ptr<plat::URLConnection> connection;
  std::shared_ptr<Load> self;  // loading thread only
  bool done = false;           // loading thread only
  size_t received = 0;         // loading thread only

  void toMain(std::function<void(KOVConnection&, KOVConnectionDelegate&)> deliver, bool last) {
    plat::RunLoop::main().post([weakOwner = owner, me = self, deliver = std::move(deliver), last] {
      std::shared_ptr<KOVConnection*> holder = weakOwner.lock();
      if (!holder || !*holder || (*holder)->load_ != me) return;
      KOVConnection& c = **holder;
      if (last) c.load_.reset();
      // The delegate may drop the connection in this call: nothing follows it.
      if (c.delegate_) deliver(c, *c.delegate_);
    });
  }

  void didReceiveResponse(plat::URLConnection&, const plat::URLResponse& response) override {
    if (done) return;
    received = 0;
    toMain([response](KOVConnection& c, KOVConnectionDelegate& d) { d.connectionDidReceiveResponse(c, response); },
           false);
  }
  void didReceiveData(plat::URLConnection& c, const uint8_t* bytes, size_t length) override {
    if (done) return;
    if (received + length > kLargestReply) {
      const std::string url = c.originalRequest().url();
      end([url](KOVConnection& k, KOVConnectionDelegate& d) {
        d.connectionDidFailWithError(
            k, plat::Error(plat::kURLErrorDomain, plat::kURLErrorDataLengthExceedsMaximum,
                           plat::Value::Dictionary{{plat::kErrorDescriptionKey, "The reply is too large"},
                                                   {plat::kURLErrorFailingURLErrorKey, url}}));
      });
      return;
    }
    received += length;
    std::string chunk(reinterpret_cast<const char*>(bytes), length);
    toMain([chunk = std::move(chunk)](KOVConnection& k,
                                      KOVConnectionDelegate& d) { d.connectionDidReceiveData(k, chunk); },
           false);
  }
  void didFinishLoading(plat::URLConnection&) override {
    if (done) return;
    end([](KOVConnection& k, KOVConnectionDelegate& d) { d.connectionDidFinishLoading(k); });
  }
  void didFailWithError(plat::URLConnection&, const plat::Error& error) override {
    if (done) return;
    end([error](KOVConnection& k, KOVConnectionDelegate& d) { d.connectionDidFailWithError(k, error); });
  }

  void end(std::function<void(KOVConnection&, KOVConnectionDelegate&)> deliver) {
    done = true;
    toMain(std::move(deliver), true);
    // Inside the URL connection's own call, which allows it: the connection
    // goes on its loading thread, whoever lets go of the load last.
    connection.reset();
    self.reset();
  }
};

KOVConnection::KOVConnection(plat::URLRequest request, KOVConnectionDelegate* delegate)
    : request_(std::move(request)), delegate_(delegate), self_(std::make_shared<KOVConnection*>(this)) {
  auto load = std::make_shared<Load>();
  load->owner = self_;
  load_ = load;
  loadingThread().post([load, request = request_]() mutable {
    if (load->done) return;  // cancelled before it started
    load->self = load;
    load->connection = std::make_unique<plat::URLConnection>(std::move(request), load.get(), loadingThread());
    load->connection->start();
  });
}

KOVConnection::~KOVConnection() {
  cancel();
  *self_ = nullptr;
}

void KOVConnection::cancel() {
  if (!load_) return;
  std::shared_ptr<Load> load = std::move(load_);
  loadingThread().post([load] {
    if (load->done) return;
    load->done = true;
    load->connection.reset();  // cancels it
    load->self.reset();
  });
}
