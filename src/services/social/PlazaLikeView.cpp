/*
 * Shows a like button as a web page filled in from a bundled template, and turns what the page
 * does into delegate calls. load() puts the view's settings into the template and hands the page
 * to the web view. From then on the navigation check is the page's way to report: it lets an
 * address through, reads an event out of it, asks for a login or reports a failure.
 */
#include "services/social/PlazaLikeView.h"

#include <fstream>
#include <sstream>

#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Format.h"
#include "foundation/NotificationCenter.h"
#include "foundation/SystemLog.h"
#include "net/URLError.h"
#include "net/URLResolution.h"
#include "services/json/UTF8String.h"
#include "sys/Thread.h"
#include "ui/Keyboard.h"

namespace {

constexpr const char* kURLErrorKey = "NSURLErrorKey";

// A file that cannot be opened reads as empty, which load() treats like a missing template.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

PlazaLikeView::PlazaLikeView(const plat::CGRect& frame) : UIView(frame) {
  webView_ = std::make_shared<plat::WebView>(bounds());
  webView_->setBackgroundColor(plat::Color::clear());
  webView_->setDelegate(this);
  addSubview(webView_);
  plat::NotificationCenter::defaultCenter().addObserver(
      this, [this](const plat::Notification&) { keyboardWillShow(); }, plat::kKeyboardWillShowNotification);
}

PlazaLikeView::~PlazaLikeView() {
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  // The delegate goes first, so that stopping the load cannot call back into a view that is being
  // destroyed.
  webView_->setDelegate(nullptr);
  webView_->stopLoading();
  if (!plat::isMainThread()) {
    // The page's view belongs to the main thread; it goes there.
    plat::DispatchQueue::main().async([webView = std::move(webView_)] {});
  }
}

// Values are used in order, one for each "%@": "<%@|%@>" with the single value "a" gives "<a|%@>".
// A placeholder without a value stays as written, and an inserted value is not searched for
// placeholders.
std::string PlazaLikeView::fillTemplate(std::string_view tmpl, const std::vector<std::string>& values) {
  std::string out;
  out.reserve(tmpl.size());
  size_t next = 0;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] == '@' && next < values.size()) {
      out += values[next++];
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

// The order must match the placeholders of the page template, since fillTemplate goes by position
// alone. "%f" writes six decimals, so a width of 292 becomes "292.000000".
std::vector<std::string> PlazaLikeView::templateValues() const {
  const plat::CGRect b = bounds();
  return {href_,   layout_,      plat::format("%f", b.width()), showFaces_ ? "true" : "false",
          action_, colorScheme_, font_,                         plat::format("%f", b.height())};
}

void PlazaLikeView::load() {
  const std::string path = plat::Bundle::mainBundle().pathForResource(kTemplateName, kTemplateType);
  const std::string tmpl = path.empty() ? std::string() : readFile(path);
  if (tmpl.empty()) {
    plat::systemLog("Plaza like view: the bundle has no page template");
    return;
  }
  webView_->loadHTMLString(fillTemplate(tmpl, templateValues()), href_);
}

bool PlazaLikeView::isHostInDomain(std::string_view host, std::string_view domain) {
  if (host.empty() || domain.empty()) return false;
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

bool PlazaLikeView::shouldStartLoadWithRequest(plat::WebView&, const plat::URLRequest& request,
                                               plat::WebViewNavigationType type) {
  if (type == plat::WebViewNavigationType::LinkClicked) return false;
  const plat::URLParts url = plat::urlParts(request.url());
  // The liked page's own host passes before the later tests, so its addresses are not checked for
  // login paths.
  if (!url.host.empty() && url.host == plat::urlParts(href_).host) return true;
  if (url.scheme == "about") return true;
  // Must come before the domain test, which would report an event address as a redirect.
  if (url.scheme == kEventScheme) {
    didObservePlazaEvent(url.resourceSpecifier);
    return false;
  }
  // An address without a host also fails here, because isHostInDomain refuses an empty one.
  if (!isHostInDomain(url.host, kMainDomain) && !isHostInDomain(url.host, kCDNDomain)) {
    plat::Value info = plat::Value::Dictionary{};
    info.set(plat::kErrorDescriptionKey, plat::Value(kRedirectedDescription));
    info.set(kURLErrorKey, plat::Value(request.url()));
    didFailLoadWithError(plat::Error(PlazaLikeViewErrorDomain, 0, std::move(info)));
    return false;
  }
  if (url.path == "/dialog/plugin.optin") {
    if (delegate_) delegate_->plazaLikeViewRequiresLogin(*this);
    return false;
  }
  if (url.path == "/plugins/like/connect" && request.httpBody()) {
    const std::string& body = *request.httpBody();
    const std::optional<std::string> text = UTF8String(plat::Value::Data(body.begin(), body.end()));
    // A body that is not valid UTF-8 gives no text, and the request goes ahead.
    if (text && text->starts_with("lsd")) {
      if (delegate_) delegate_->plazaLikeViewRequiresLogin(*this);
      return false;
    }
  }
  return true;
}

// An unknown event name is ignored, though its navigation has still been refused.
void PlazaLikeView::didObservePlazaEvent(const std::string& name) {
  if (!delegate_) return;
  if (name == kEventLiked) {
    delegate_->plazaLikeViewDidLike(*this);
  } else if (name == kEventUnliked) {
    delegate_->plazaLikeViewDidUnlike(*this);
  } else if (name == kEventRendered) {
    delegate_->plazaLikeViewDidRender(*this);
  }
}

void PlazaLikeView::didFailLoadWithError(const plat::Error& error) {
  if (delegate_) delegate_->plazaLikeView(*this, error);
}

void PlazaLikeView::didFailLoadWithError(plat::WebView&, const plat::Error& error) {
  // A load that a newer one (or the screen's going) stopped is no failure.
  if (error.domain() == plat::kURLErrorDomain && error.code() == plat::kURLErrorCancelled) return;
  didFailLoadWithError(error);
}

void PlazaLikeView::layoutSubviews() {
  // The web view is touched on the main thread only; a layout pass on another thread leaves its
  // frame as it was.
  if (!plat::isMainThread()) return;
  webView_->setFrame(bounds());
}
