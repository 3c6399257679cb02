#pragma once
// A web view without a browser engine: it loads a page (an http(s) or file
// URL, bytes with a MIME type and character set, or HTML text), reads it
// with the foundation's HTML reader and draws its title, text blocks and
// links; a tap on a link follows it. Scripts, styles and pictures of a page
// are never run or shown.
//
// Every navigation — a load asked for by the program, a link, a move in
// the history, a reload, or one the page starts itself (navigateFromPage,
// which tests and "event:" addresses use) — is first shown, request and
// body included, to the delegate's shouldStartLoadWithRequest; a refused
// one changes nothing. An accepted one stops the load in progress, tells
// the delegate it started, and ends with didFinishLoad (the page shown)
// or didFailLoadWithError (the page left as it was). A navigation enters
// the back/forward list once its page is shown.
//
// Pages over http(s) load on the layer's own loading thread. A redirect is
// not followed by the loader: its target goes to the delegate as an "other"
// navigation first, and only an accepted one is loaded (a refused one ends
// the load with kWebKitErrorDomain 102, "frame load interrupted"). A load
// that a newer navigation or stopLoading supersedes ends with the URL
// domain's -999. Cookies set by pages are kept in the net layer's shared
// HTTPCookieStorage and sent back. A file URL is read from disk;
// "about:blank" is an empty page; any other scheme is offered to the
// delegate and never fetched (an accepted one fails with -1002).
//
// Forms are read with the page, drawn with their fields and submit buttons,
// and submitted (a tap on a button, or submitForm) as a form navigation.
// Scripts are recorded, never run. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Error.h"
#include "foundation/HTMLElements.h"
#include "net/URLRequest.h"
#include "net/URLResponse.h"
#include "ui/UIView.h"

namespace plat {

class WebView;

// The domain of the web view's own errors and its one code.
inline constexpr const char* kWebKitErrorDomain = "WebKitErrorDomain";
inline constexpr int64_t kWebKitErrorFrameLoadInterrupted = 102;

enum class WebViewNavigationType {
  LinkClicked = 0,
  FormSubmitted = 1,
  BackForward = 2,
  Reload = 3,
  FormResubmitted = 4,
  Other = 5
};

class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  virtual bool shouldStartLoadWithRequest(WebView&, const URLRequest&, WebViewNavigationType) { return true; }
  virtual void webViewDidStartLoad(WebView&) {}
  virtual void webViewDidFinishLoad(WebView&) {}
  virtual void didFailLoadWithError(WebView&, const Error&) {}
};

class WebView : public UIView {
 public:
  // A page larger than this fails with -1103 rather than being held whole.
  static constexpr size_t kLargestPageBytes = size_t{8} << 20;

  explicit WebView(const CGRect& frame = {});
  ~WebView() override;

  // Not owned; null for none.
  WebViewDelegate* delegate() const { return delegate_; }
  void setDelegate(WebViewDelegate* delegate) { delegate_ = delegate; }

  void loadRequest(URLRequest request);
  // Shows bytes as a page of the MIME type ("text/html" when empty; plain
  // text is shown as it is; other types show nothing) in the named
  // character set (the page's own declaration, else UTF-8, when empty or
  // unknown), with relative links read against `baseURL`.
  void loadData(std::string data, std::string mimeType, std::string textEncodingName, std::string baseURL);
  void loadHTMLString(std::string html, std::string baseURL);
  // A navigation started by the page itself (a followed link, a form, a
  // script's address): the delegate decides as for any other.
  void navigateFromPage(URLRequest request, WebViewNavigationType type = WebViewNavigationType::LinkClicked);
  // Follows page().links[index], read against the page's URL; false when
  // there is no such link or it names no usable URL.
  bool followLink(size_t index);

  // Submits page().forms[form] with the values its fields hold now and the
  // submit button `submitter` (an index into its fields) when given: a GET
  // form's data replaces the action's query, a POST form's goes as an
  // "application/x-www-form-urlencoded" body. False when there is no such
  // form or its action names no usable URL.
  bool submitForm(size_t form, std::optional<size_t> submitter = std::nullopt);
  // Sets the value of the form's fields of that name (what typing would
  // do); false when the form has none.
  bool setFormValue(size_t form, const std::string& name, std::string value);

  // Records the script and runs nothing; answers "".
  std::string stringByEvaluatingJavaScriptFromString(const std::string& script);
  const std::vector<std::string>& evaluatedScripts() const { return scripts_; }

  bool canGoBack() const { return index_ > 0; }
  bool canGoForward() const { return index_ >= 0 && size_t(index_) + 1 < history_.size(); }
  void goBack();
  void goForward();
  void reload();
  // Ends the load in progress; the delegate hears -999.
  void stopLoading();
  bool isLoading() const { return loading_ != nullptr; }

  // The request of the page shown (the URL it came from after redirects);
  // nullopt before the first page.
  std::optional<URLRequest> request() const;
  const HTMLPage& page() const { return page_; }
  const std::string& pageURL() const { return pageURL_; }
  // The addresses of the back/forward list, oldest first, and the shown one.
  std::vector<std::string> historyURLs() const;
  int historyIndex() const { return index_; }

  // Where each link is drawn, in the view's coordinates (for taps and
  // tests); filled by drawing.
  const std::vector<std::pair<size_t, CGRect>>& linkAreas() const { return linkAreas_; }
  // Where each form's submit buttons are drawn: form, field, area.
  struct ButtonArea {
    size_t form, field;
    CGRect area;
  };
  const std::vector<ButtonArea>& buttonAreas() const { return buttonAreas_; }

  void drawRect(GraphicsContext& ctx, const CGRect& rect) override;
  void touchesEnded(const TouchSet& touches, const UIEvent& event) override;

  struct Loaded;
  struct Fetch;

 private:
  struct Entry {
    URLRequest request;
    // For a page given as bytes: what to show again on a move back.
    std::optional<std::string> data;
    std::string mimeType, textEncodingName;
    int redirects = 0;  // how many redirects led here
  };
  enum class Commit { New, Move, Reload };

  // Asks the delegate, then starts loading `entry`; `redirect` for the
  // target of a redirect of the load that just ended.
  void navigate(Entry entry, WebViewNavigationType type, Commit commit, int target, bool redirect = false);
  void finished(uint64_t generation, Loaded loaded);
  void show(const Entry& entry, const std::string& url, const std::string& bytes, const std::string& mimeType,
            const std::string& encodingName);
  // Ends the load in progress; the delegate hears -999.
  void cancelLoad();

  WebViewDelegate* delegate_ = nullptr;
  std::vector<Entry> history_;
  int index_ = -1;
  HTMLPage page_;
  std::string pageURL_;
  bool plainText_ = false;
  // The load in progress, and what it was for.
  std::shared_ptr<Fetch> loading_;
  uint64_t generation_ = 0;
  std::vector<std::pair<size_t, CGRect>> linkAreas_;
  std::vector<ButtonArea> buttonAreas_;
  std::vector<std::string> scripts_;
};

}  // namespace plat
