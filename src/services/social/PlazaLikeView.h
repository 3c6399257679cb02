#pragma once
// Shows the social service's Like button for one page: a web view given
// our template "PlazaLikeView.html" filled with the button's parameters.
// The page reports the button's events by navigating to "event:<name>"
// ("edge.create" liked, "edge.remove" unliked, "xpzml.render" drawn),
// which become delegate calls. Navigation is held to the liked page's own
// host and the service's two domains (the domain itself or a name under
// it); a tapped link never navigates. Here the web view runs no scripts,
// so outside tests the button is never drawn and no event arrives.
// Main thread only.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Error.h"
#include "web/WebView.h"

class PlazaLikeView;

class PlazaLikeViewDelegate {
 public:
  virtual ~PlazaLikeViewDelegate() = default;
  virtual void plazaLikeViewRequiresLogin(PlazaLikeView& view) = 0;
  virtual void plazaLikeViewDidRender(PlazaLikeView&) {}
  // A load failed, or the page left the trusted hosts.
  virtual void plazaLikeView(PlazaLikeView&, const plat::Error&) {}
  virtual void plazaLikeViewDidLike(PlazaLikeView&) {}
  virtual void plazaLikeViewDidUnlike(PlazaLikeView&) {}
};

class PlazaLikeView : public plat::UIView, public plat::WebViewDelegate {
 public:
  static constexpr const char* PlazaLikeViewErrorDomain = "PlazaLikeViewErrorDomain";
  static constexpr const char* kRedirectedDescription = "PlazaLikeView was redirected to a non-Plaza URL.";
  // The service's main and content-delivery domains.
  static constexpr const char* kMainDomain = "plaza.invalid";
  static constexpr const char* kCDNDomain = "pzcdn.invalid";
  static constexpr const char* kDefaultHref = "https://www.plaza.invalid/";
  static constexpr const char* kEventScheme = "event";
  static constexpr const char* kEventLiked = "edge.create";
  static constexpr const char* kEventUnliked = "edge.remove";
  static constexpr const char* kEventRendered = "xpzml.render";
  static constexpr const char* kTemplateName = "PlazaLikeView";
  static constexpr const char* kTemplateType = "html";

  explicit PlazaLikeView(const plat::CGRect& frame = {});
  ~PlazaLikeView() override;

  // Fills the template and loads it with href as the base address. Without
  // the template nothing loads.
  void load();
  // The template with each "%@" replaced, left to right, by the next value
  // (values are not read again; further "%@" stay); every other "%" is text.
  static std::string fillTemplate(std::string_view tmpl, const std::vector<std::string>& values);
  // The eight values the template takes, in order.
  std::vector<std::string> templateValues() const;

  void didObservePlazaEvent(const std::string& name);
  void didFailLoadWithError(const plat::Error& error);
  // The page never keeps a keyboard; the page model here has no fields,
  // so there is no editing to end.
  void keyboardWillShow() {}
  // Whether a host is the domain or a name under it ("evil" + domain is not).
  static bool isHostInDomain(std::string_view host, std::string_view domain);

  // Web view delegate.
  bool shouldStartLoadWithRequest(plat::WebView&, const plat::URLRequest& request,
                                  plat::WebViewNavigationType type) override;
  void didFailLoadWithError(plat::WebView&, const plat::Error& error) override;

  void layoutSubviews() override;

  plat::WebView& webView() const { return *webView_; }

  const std::string& href() const { return href_; }
  void setHref(std::string href) { href_ = std::move(href); }
  const std::string& layout() const { return layout_; }
  void setLayout(std::string layout) { layout_ = std::move(layout); }
  bool showFaces() const { return showFaces_; }
  void setShowFaces(bool show) { showFaces_ = show; }
  const std::string& action() const { return action_; }
  void setAction(std::string action) { action_ = std::move(action); }
  const std::string& font() const { return font_; }
  void setFont(std::string font) { font_ = std::move(font); }
  const std::string& colorScheme() const { return colorScheme_; }
  void setColorScheme(std::string scheme) { colorScheme_ = std::move(scheme); }
  // Kept, not written into the page.
  const std::string& ref() const { return ref_; }
  void setRef(std::string ref) { ref_ = std::move(ref); }
  // Not owned.
  PlazaLikeViewDelegate* delegate() const { return delegate_; }
  void setDelegate(PlazaLikeViewDelegate* delegate) { delegate_ = delegate; }

 private:
  std::shared_ptr<plat::WebView> webView_;
  std::string href_ = kDefaultHref, layout_ = "standard", action_ = "like", font_ = "arial", colorScheme_ = "light",
              ref_;
  bool showFaces_ = true;
  PlazaLikeViewDelegate* delegate_ = nullptr;
};
