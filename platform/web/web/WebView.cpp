/*
 * Loads a page from the network, a file or data in memory, keeps the back and forward history, and
 * draws the parsed blocks, links and form controls. Loads go through navigate, which asks the
 * delegate, cancels the load under way and sets up a Fetch. The outcome comes back on the main run
 * loop in finished, which navigates again for a redirect or else updates the history and calls
 * show. The delegate may start or stop loads from inside its calls, so generation_ and loading_
 * are checked again after them. Drawing records where links and buttons lie, and touchesEnded
 * looks taps up there.
 */
#include "web/WebView.h"

#include <algorithm>
#include <cctype>

#include "foundation/Files.h"
#include "foundation/RunLoop.h"
#include "foundation/TextEncoding.h"
#include "graphics/GraphicsContext.h"
#include "net/HTTPCookieStorage.h"
#include "net/URLConnection.h"
#include "net/URLError.h"
#include "net/URLLoadingThread.h"
#include "net/URLResolution.h"
#include "ui/UITouch.h"

namespace plat {

namespace {

constexpr int64_t kURLErrorFileDoesNotExist = -1100;
// Redirects in a row past which a load fails, as a browser gives up.
constexpr int kMostRedirects = 20;
constexpr double kMargin = 12, kGap = 8, kFieldHeight = 30;
const Color kLinkColor = Color::rgb255(0, 85, 204);

// Made at first use and shared by the web views. As it is not destroyed, a view torn down late in
// the process can still post its cancel here.
URLLoadingThread& loadingThread() {
  static URLLoadingThread* thread = new URLLoadingThread("zelvo.web");  // lives until the process ends
  return *thread;
}

std::string lower(std::string s) {
  // The character goes in as unsigned char because tolower is undefined for negative values, which
  // bytes above 127 become where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

bool hasScheme(const std::string& url, std::string_view scheme) {
  return url.size() > scheme.size() && lower(url.substr(0, scheme.size())) == scheme;
}

// The path a "file://" URL names (host empty or "localhost"), percent
// escapes decoded; query and fragment dropped.
std::optional<std::string> filePath(const std::string& url) {
  std::string rest = url.substr(7);
  rest = rest.substr(0, rest.find_first_of("?#"));
  // Only the nine letters of the host go; the slash after them stays and begins the path.
  if (hasScheme(rest, "localhost/")) rest = rest.substr(9);
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  const std::string path = plat::percentDecoded(rest);
  // An escape of %00 decodes to a NUL, where a C string ends, so the file opened could differ from
  // the path named here.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

// Judged by the ending alone. A file of an unknown kind becomes application/octet-stream, for
// which show leaves the page empty.
std::string mimeTypeForPath(const std::string& path) {
  const std::string name = lower(path);
  auto endsWith = [&](std::string_view s) { return name.size() >= s.size() && name.ends_with(s); };
  if (endsWith(".html") || endsWith(".htm") || endsWith(".xhtml")) return "text/html";
  if (endsWith(".txt")) return "text/plain";
  return "application/octet-stream";
}

// The form encoding of a name or value.
std::string formEncoded(std::string_view text) {
  static const char* const hex = "0123456789ABCDEF";
  std::string out;
  // Works on bytes, so a character of several UTF-8 bytes becomes several escapes: "a b&é" gives
  // "a+b%26%C3%A9".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A field without a name is not sent, nor is a box that is not checked. Submit buttons are refused
// here because submitForm adds the pressed one itself.
bool submitsValue(const HTMLFormField& field) {
  if (field.name.empty()) return false;
  if (field.type == "checkbox" || field.type == "radio") return field.checked;
  return field.type != "submit" && field.type != "button" && field.type != "reset" && field.type != "image" &&
         field.type != "file";
}

// The types drawn as a framed box. One that is not listed, such as "hidden", takes no room on the
// page but is still sent by submitsValue.
bool isTextField(const HTMLFormField& field) {
  return field.type == "text" || field.type == "password" || field.type == "email" || field.type == "search" ||
         field.type == "tel" || field.type == "url" || field.type == "number" || field.type == "textarea" ||
         field.type == "select";
}

// A reference read against the page: one with a scheme of its own stands as
// it is (the loader's resolver knows only the schemes it loads), any other
// is resolved.
std::optional<std::string> resolvedReference(const std::string& base, const std::string& reference) {
  if (!urlParts(reference).scheme.empty()) return reference;
  return resolveURL(base, reference);
}

}  // namespace

// What a load came to, filled by Fetch on the loading thread or by navigate for local pages.
// finished looks at the error first, then the redirect, and only then at the bytes.
struct WebView::Loaded {
  std::optional<Error> error;
  // A redirect the loader did not follow: where it leads.
  std::optional<URLRequest> redirect;
  std::string url;  // where the bytes came from (after redirects)
  std::string bytes, mimeType, encodingName;
};

// One load. Network loads live on the loading thread from their start to
// their end (holding themselves), then hand the outcome to the main run
// loop, where only the navigation of the same generation takes it.
struct WebView::Fetch : URLConnectionDelegate {
  // These five are set before the load is posted to its thread and not written afterwards, so both
  // threads read them without a lock.
  Entry entry;
  Commit commit = Commit::New;
  int target = -1;
  uint64_t generation = 0;
  std::weak_ptr<UIView> view;

  // Loading thread only.
  std::unique_ptr<URLConnection> connection;
  // The connection knows its delegate only by a raw pointer, so this reference keeps the fetch
  // alive until end or cancel drops it.
  std::shared_ptr<Fetch> self;
  Loaded loaded;
  // Set by end or cancel, whichever comes first; the other one and later callbacks then do
  // nothing.
  bool done = false;

  // The view is held weakly, as it may be gone before the block runs. The cast holds because
  // navigate takes the pointer from the web view itself.
  static void deliver(std::weak_ptr<UIView> view, uint64_t generation, Loaded loaded) {
    RunLoop::main().post([view = std::move(view), generation, loaded = std::move(loaded)]() mutable {
      if (auto alive = view.lock()) static_cast<WebView&>(*alive).finished(generation, std::move(loaded));
    });
  }

  void start(std::shared_ptr<Fetch> me) {
    URLRequest& request = me->entry.request;
    // A Cookie header the caller set goes before the stored cookies.
    if (request.HTTPShouldHandleCookies() && !request.valueForHTTPHeaderField("Cookie")) {
      const std::string cookies = HTTPCookieStorage::shared().cookieFieldForURL(request.url());
      if (!cookies.empty()) request.setValue(cookies, "Cookie");
    }
    loadingThread().post([me] {
      me->self = me;
      me->connection = std::make_unique<URLConnection>(me->entry.request, me.get(), loadingThread());
      me->connection->start();
    });
  }
  // From the main thread: ends the load without a word.
  static void cancel(const std::shared_ptr<Fetch>& me) {
    // Posted to the thread the callbacks run on, so done and connection are touched there alone.
    // The captured `me` keeps the fetch alive to the end of the block, even after self is dropped.
    loadingThread().post([me] {
      if (me->done) return;
      me->done = true;
      if (me->connection) me->connection->cancel();
      me->self.reset();
    });
  }

  // The web view takes each redirect itself, after its delegate saw it.
  std::optional<URLRequest> willSendRequest(URLConnection&, const URLRequest& proposed,
                                            const URLResponse& response) override {
    // A redirect's own cookies are stored before the outcome is handed over, so the request that
    // follows it can already send them.
    keepCookies(response);
    loaded.redirect = proposed;
    // Cookies picked for the old address are blanked so that they do not travel to the new one.
    loaded.redirect->setValue("", "Cookie");
    return std::nullopt;
  }
  void keepCookies(const URLResponse& response) {
    if (!entry.request.HTTPShouldHandleCookies()) return;
    if (auto field = response.allHeaderFields().value("Set-Cookie")) {
      HTTPCookieStorage::shared().setCookiesFromField(*field, response.url().empty() ? entry.request.url() : response.url());
    }
  }

  void didReceiveResponse(URLConnection&, const URLResponse& response) override {
    keepCookies(response);
    // A redirect the loader would not propose (to a scheme it does not
    // load) is offered all the same.
    const int status = response.statusCode();
    // Status 304 says that a cached copy is still good and leads nowhere. A redirect already noted
    // by willSendRequest is kept. A 302 to a mailto: address is noted here, so the delegate gets
    // to see it.
    if (!loaded.redirect && status >= 300 && status < 400 && status != 304) {
      if (auto location = response.allHeaderFields().value("Location")) {
        const std::string& base = response.url().empty() ? entry.request.url() : response.url();
        if (std::optional<std::string> target = resolvedReference(base, *location)) loaded.redirect = URLRequest(*target);
      }
    }
    loaded.url = response.url();
    loaded.mimeType = response.mimeType();
    loaded.encodingName = response.textEncodingName();
    loaded.bytes.clear();
  }
  void didReceiveData(URLConnection& connection, const uint8_t* bytes, size_t length) override {
    if (done) return;
    // The bytes held never exceed the limit, so the subtraction cannot wrap, while adding `length`
    // to the size might. With a limit of 100 and 90 held, 10 more fit and 11 end the load.
    if (length > kLargestPageBytes - loaded.bytes.size()) {
      connection.cancel();
      end(makeURLError(kURLErrorDataLengthExceedsMaximum, entry.request.url(), "The page is too large to show"));
      return;
    }
    loaded.bytes.append(reinterpret_cast<const char*>(bytes), length);
  }
  void didFinishLoading(URLConnection&) override {
    if (!done) end(std::nullopt);
  }
  void didFailWithError(URLConnection&, const Error& error) override {
    if (!done) end(error);
  }

  // Runs once for a load, since its callers test done first. `loaded` is moved away here, and no
  // member may be used after self is dropped, because the fetch may then be gone.
  void end(std::optional<Error> error) {
    done = true;
    loaded.error = std::move(error);
    deliver(view, generation, std::move(loaded));
    self.reset();  // may destroy the connection inside its call, which it allows
  }
};

WebView::WebView(const CGRect& frame) : UIView(frame) {
  setBackgroundColor(Color::white(1));
  setClipsToBounds(true);
}

// Cancels the fetch directly and not through cancelLoad, which would call the delegate with a view
// that is being destroyed.
WebView::~WebView() {
  if (loading_) Fetch::cancel(loading_);
}

void WebView::loadRequest(URLRequest request) {
  navigate(Entry{std::move(request), std::nullopt, {}, {}}, WebViewNavigationType::Other, Commit::New, -1);
}

void WebView::loadData(std::string data, std::string mimeType, std::string textEncodingName, std::string baseURL) {
  // The data stays in the history entry, so going back or reloading shows the same bytes. The base
  // URL is not fetched; it becomes the page's URL, against which links and form actions are
  // resolved.
  Entry entry{URLRequest(baseURL.empty() ? "about:blank" : std::move(baseURL)), std::move(data), std::move(mimeType),
              std::move(textEncodingName)};
  navigate(std::move(entry), WebViewNavigationType::Other, Commit::New, -1);
}

void WebView::loadHTMLString(std::string html, std::string baseURL) {
  loadData(std::move(html), "text/html", "UTF-8", std::move(baseURL));
}

// False when there is no such form or its action cannot be resolved. True means only that the
// navigation was asked for; the delegate may still refuse it.
bool WebView::submitForm(size_t form, std::optional<size_t> submitter) {
  if (form >= page_.forms.size()) return false;
  const HTMLForm& f = page_.forms[form];
  std::optional<std::string> action = resolvedReference(pageURL_, f.action);
  if (!action) return false;
  std::string data;
  for (size_t i = 0; i < f.fields.size(); ++i) {
    const HTMLFormField& field = f.fields[i];
    // Of the submit buttons only the pressed one sends its name and value, so the server can tell
    // which it was.
    const bool chosen = submitter && *submitter == i && field.type == "submit" && !field.name.empty();
    if (!chosen && !submitsValue(field)) continue;
    if (!data.empty()) data += '&';
    data += formEncoded(field.name);
    data += '=';
    data += formEncoded(field.value);
  }
  URLRequest request;
  if (f.method == "post") {
    request.setURL(std::move(*action));
    request.setHTTPMethod("POST");
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    request.setHTTPBody(std::move(data));
  } else {
    std::string url = std::move(*action);
    const size_t hash = url.find('#');
    std::string fragment = hash == std::string::npos ? std::string() : url.substr(hash);
    // The data replaces the action's query and the fragment stays last: an action ending in
    // "/find?x=1#top" with "q=tea" becomes "/find?q=tea#top". Taking the smaller position keeps a
    // question mark inside the fragment from counting as the start of a query.
    url = url.substr(0, std::min(url.find('?'), hash));
    url += '?';
    url += data;
    url += fragment;
    request.setURL(std::move(url));
  }
  navigateFromPage(std::move(request), WebViewNavigationType::FormSubmitted);
  return true;
}

// Several fields may share a name and each gets the value, so it is copied and not moved. The
// result tells whether one matched.
bool WebView::setFormValue(size_t form, const std::string& name, std::string value) {
  if (form >= page_.forms.size()) return false;
  bool found = false;
  for (HTMLFormField& field : page_.forms[form].fields) {
    if (field.name == name && field.type != "submit") {
      field.value = value;
      found = true;
    }
  }
  if (found) setNeedsDisplay();
  return found;
}

std::string WebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
  scripts_.push_back(script);
  return {};
}

void WebView::navigateFromPage(URLRequest request, WebViewNavigationType type) {
  navigate(Entry{std::move(request), std::nullopt, {}, {}}, type, Commit::New, -1);
}

bool WebView::followLink(size_t index) {
  if (index >= page_.links.size()) return false;
  std::optional<std::string> url = resolvedReference(pageURL_, page_.links[index].href);
  if (!url) return false;
  navigateFromPage(URLRequest(std::move(*url)), WebViewNavigationType::LinkClicked);
  return true;
}

void WebView::goBack() {
  // index_ stays put until finished commits the move, so a load that fails or is refused leaves
  // the view at its old place. navigate takes its own copy of the entry.
  if (canGoBack()) navigate(history_[size_t(index_ - 1)], WebViewNavigationType::BackForward, Commit::Move, index_ - 1);
}

void WebView::goForward() {
  if (canGoForward()) {
    navigate(history_[size_t(index_ + 1)], WebViewNavigationType::BackForward, Commit::Move, index_ + 1);
  }
}

void WebView::reload() {
  if (index_ >= 0) navigate(history_[size_t(index_)], WebViewNavigationType::Reload, Commit::Reload, index_);
}

void WebView::stopLoading() { cancelLoad(); }

// The load is dropped and the generation raised before the delegate hears of it. The delegate may
// thus start a new load from its call, and a late outcome of the old one no longer matches in
// finished.
void WebView::cancelLoad() {
  if (!loading_) return;
  const std::string url = loading_->entry.request.url();
  Fetch::cancel(loading_);
  loading_.reset();
  ++generation_;
  if (delegate_) delegate_->didFailLoadWithError(*this, makeURLError(kURLErrorCancelled, url, "cancelled"));
}

// The request of the page last committed, not of a load still under way.
std::optional<URLRequest> WebView::request() const {
  if (index_ < 0) return std::nullopt;
  return history_[size_t(index_)].request;
}

std::vector<std::string> WebView::historyURLs() const {
  std::vector<std::string> urls;
  for (const Entry& entry : history_) urls.push_back(entry.request.url());
  return urls;
}

void WebView::navigate(Entry entry, WebViewNavigationType type, Commit commit, int target, bool redirect) {
  // Remembered to notice whether the delegate started or stopped a load while it was being asked.
  const uint64_t asked = generation_;
  if (delegate_ && !delegate_->shouldStartLoadWithRequest(*this, entry.request, type)) {
    // The delegate was already told that this load began, so a refused redirect must end with a
    // failure; a refused first request ends silently. Nothing is reported if the delegate began
    // something else or removed itself.
    if (redirect && generation_ == asked && delegate_) {
      Error interrupted(kWebKitErrorDomain, kWebKitErrorFrameLoadInterrupted,
                        {{"NSErrorFailingURLStringKey", Value(entry.request.url())}});
      delegate_->didFailLoadWithError(*this, interrupted);
    }
    return;
  }
  if (generation_ != asked) return;  // the delegate went elsewhere meanwhile
  cancelLoad();
  if (loading_) return;  // the delegate started another load as it heard of the cancelled one
  auto fetch = std::make_shared<Fetch>();
  fetch->entry = std::move(entry);
  fetch->commit = commit;
  fetch->target = target;
  fetch->generation = ++generation_;
  fetch->view = weak_from_this();
  // Set for local pages too, though their fetch is never started: it marks a load under way that
  // stopLoading can end, and the raised generation then discards the posted outcome.
  loading_ = fetch;
  // Told once for a whole chain of redirects.
  if (delegate_ && !redirect) delegate_->webViewDidStartLoad(*this);
  if (loading_ != fetch) return;  // the delegate went elsewhere

  const std::string& url = fetch->entry.request.url();
  Loaded local;
  local.url = url;
  // Data comes before the tests of the scheme, so a page given with an http base URL is not
  // fetched from there.
  if (fetch->entry.data) {
    local.bytes = *fetch->entry.data;
    local.mimeType = fetch->entry.mimeType;
    local.encodingName = fetch->entry.textEncodingName;
  } else if (hasScheme(url, "http://") || hasScheme(url, "https://")) {
    fetch->start(fetch);
    return;
  } else if (hasScheme(url, "file://")) {
    std::optional<std::string> path = filePath(url);
    // Only a regular file, read no further than a page may be.
    std::string why;
    // Without a usable path `why` stays empty, and the load ends below as a missing file.
    std::optional<std::string> bytes = path ? plat::readRegularFile(*path, kLargestPageBytes, &why) : std::nullopt;
    if (bytes) {
      local.bytes.assign(bytes->begin(), bytes->end());
      local.mimeType = mimeTypeForPath(*path);
    } else if (why.starts_with("larger than")) {
      local.error = makeURLError(kURLErrorDataLengthExceedsMaximum, url, "The page is too large to show");
    } else {
      local.error = makeURLError(kURLErrorFileDoesNotExist, url, "The file does not exist");
    }
  } else if (lower(url) == "about:blank") {
    local.mimeType = "text/html";
  } else {
    local.error = makeURLError(kURLErrorUnsupportedURL, url, "unsupported URL");
  }
  // Local pages arrive like network ones: on a later turn of the main loop.
  Fetch::deliver(fetch->view, fetch->generation, std::move(local));
}

void WebView::finished(uint64_t generation, Loaded loaded) {
  // The outcome of a load that was cancelled or replaced after it was posted is dropped here.
  if (generation != generation_ || !loading_) return;
  // Emptied before the delegate is called, so a load started from its call, or the redirect below,
  // finds nothing to cancel and reports no cancellation.
  std::shared_ptr<Fetch> fetch = std::move(loading_);
  if (loaded.error) {
    if (delegate_) delegate_->didFailLoadWithError(*this, *loaded.error);
    return;
  }
  if (loaded.redirect) {
    Entry next{std::move(*loaded.redirect), std::nullopt, {}, {}, fetch->entry.redirects + 1};
    // Counting from zero, the twentieth redirect is still followed and the twenty-first fails.
    if (next.redirects > kMostRedirects) {
      if (delegate_) {
        delegate_->didFailLoadWithError(
            *this, makeURLError(kURLErrorHTTPTooManyRedirects, next.request.url(), "too many redirects"));
      }
      return;
    }
    // The commit and target go along, so a step back that is redirected still counts as a move in
    // the history, not as a new page.
    navigate(std::move(next), WebViewNavigationType::Other, fetch->commit, fetch->target, true);
    return;
  }
  Entry entry = fetch->entry;
  // The history keeps the address the bytes came from; a page given as data keeps its base URL.
  if (!entry.data && !loaded.url.empty()) entry.request.setURL(loaded.url);
  switch (fetch->commit) {
    case Commit::New:
      // A new page drops those ahead of the current one. With A, B, C and index_ at 1, the resize
      // leaves A and B, and D then lands at index 2. Before the first page index_ is -1 and the
      // size becomes 0.
      history_.resize(size_t(index_ + 1));
      history_.push_back(entry);
      index_ = int(history_.size()) - 1;
      break;
    case Commit::Move:
      if (fetch->target >= 0 && size_t(fetch->target) < history_.size()) index_ = fetch->target;
      break;
    case Commit::Reload:
      break;
  }
  show(entry, entry.request.url(), loaded.bytes, loaded.mimeType, loaded.encodingName);
  if (delegate_) delegate_->webViewDidFinishLoad(*this);
}

void WebView::show(const Entry&, const std::string& url, const std::string& bytes, const std::string& mimeType,
                   const std::string& encodingName) {
  const std::string type = lower(mimeType);
  page_ = {};
  plainText_ = false;
  // A missing type is taken for HTML. A type that is neither HTML nor text leaves the page empty,
  // and the load still finishes without an error.
  if (type.empty() || type == "text/html" || type == "application/xhtml+xml") {
    page_ = htmlPage(bytes, encodingName);
  } else if (type.starts_with("text/")) {
    // Plain text: a block per line, as written.
    plainText_ = true;
    const std::string text = bytes.substr(0, kLargestHTMLPage);
    size_t start = 0;
    // The comparison includes the end so that the last line needs no newline. "a\r\n\nb" gives the
    // blocks "a" and "b": the carriage return is removed and the empty line gets no block.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) page_.blocks.push_back({line, false, -1});
      start = end + 1;
    }
  }
  pageURL_ = url;
  // The old areas go at once, since a tap can come before the next drawing and their indexes
  // belong to the previous page.
  linkAreas_.clear();
  buttonAreas_.clear();
  setNeedsDisplay();
}

void WebView::drawRect(GraphicsContext& ctx, const CGRect&) {
  const CGRect b = bounds();
  ctx.setFillColor(Color::white(1));
  ctx.fillRect(b);
  linkAreas_.clear();
  buttonAreas_.clear();
  // At least one point, so a view narrower than its margins does not ask for text of negative
  // width.
  const double width = std::max(1.0, b.width() - 2 * kMargin);
  // The top of the next item. The helpers below draw at y and move it on, so items stack in the
  // order of the calls.
  double y = b.minY() + kMargin;
  auto paragraph = [&](const std::string& text, const Font& font, const Color& color) {
    TextStyle style{font, TextAlignment::Left, LineBreakMode::WordWrap, 0};
    // The area reaches 1000 points past the bottom, so a paragraph that begins near the edge still
    // has height to wrap in; the view clips what sticks out.
    const CGRect area{b.minX() + kMargin, y, width, b.maxY() - y + 1000};
    const CGSize size = ctx.drawText(text, area, style, color);
    const CGRect drawn{area.minX(), y, size.width, size.height};
    y += size.height + kGap;
    return drawn;
  };
  auto link = [&](size_t index, const std::string& text) {
    // A link without text shows its address. The area that takes taps is the text as drawn, not
    // the whole line.
    const CGRect drawn = paragraph(text.empty() ? page_.links[index].href : text, Font::systemFont(15), kLinkColor);
    ctx.setFillColor(kLinkColor);
    ctx.fillRect({drawn.minX(), drawn.maxY() - 1, drawn.width(), 1});
    linkAreas_.emplace_back(index, drawn);
  };
  // A text field is a framed box holding its value (a password as dots); a
  // submit button a filled box with its label, which a tap submits.
  auto control = [&](size_t form, size_t index) {
    const HTMLFormField& field = page_.forms[form].fields[index];
    const bool button = field.type == "submit";
    const Font font = button ? Font::boldSystemFont(15) : Font::systemFont(15);
    if (field.type == "checkbox" || field.type == "radio") {
      const CGRect box{b.minX() + kMargin, y + 4, 16, 16};
      ctx.setStrokeColor(Color::white(0.45));
      ctx.setLineWidth(1);
      // A stroke lies half on each side of its path, so the inset of half a point keeps the
      // one-point frame inside the box.
      ctx.addRect(box.insetBy(0.5, 0.5));
      ctx.strokePath();
      if (field.checked) {
        ctx.setFillColor(kLinkColor);
        // The mark is the 16-point box less 4 on each side, a square of 8 points.
        ctx.fillRect(box.insetBy(4, 4));
      }
      y += 24 + kGap;
      return;
    }
    if (!button && !isTextField(field)) return;
    const CGRect box{b.minX() + kMargin, y, button ? std::min(width, 200.0) : width, kFieldHeight};
    if (button) {
      ctx.setFillColor(kLinkColor);
      ctx.fillRect(box);
      TextStyle style{font, TextAlignment::Center, LineBreakMode::TruncateTail, 1};
      ctx.drawText(field.label, {box.minX() + 4, box.minY() + 6, box.width() - 8, box.height() - 8}, style,
                   Color::white(1));
      // The rectangle drawn is the one tapped, and the two indexes are what submitForm takes.
      buttonAreas_.push_back({form, index, box});
    } else {
      ctx.setFillColor(Color::white(0.97));
      ctx.fillRect(box);
      ctx.setStrokeColor(Color::white(0.6));
      ctx.setLineWidth(1);
      ctx.addRect(box.insetBy(0.5, 0.5));
      ctx.strokePath();
      std::string dots;
      if (field.type == "password") {
        for (size_t i = 0; i < field.value.size(); ++i) dots += "\u2022";
      }
      TextStyle style{font, TextAlignment::Left, LineBreakMode::TruncateTail, 1};
      ctx.drawText(field.type == "password" ? dots : field.value, {box.minX() + 8, box.minY() + 6, box.width() - 16, box.height() - 8},
                   style, Color::white(0.15));
    }
    y += kFieldHeight + kGap;
  };
  if (!page_.title.empty()) paragraph(page_.title, Font::boldSystemFont(20), Color::black());
  // Links that had a block of their own are not repeated in the list at the end. If the blocks ran
  // past the bottom, that list is skipped too, because its loop needs y within the view.
  std::vector<bool> drawnLinks(page_.links.size(), false);
  for (const HTMLBlock& block : page_.blocks) {
    // What lies below the view is neither drawn nor given an area, so it cannot be tapped.
    if (y > b.maxY()) break;
    // Negative indexes mean none, and the ranges are checked before use. The order decides for a
    // block of several kinds: a control comes first, then a link, so a heading that is a link is
    // drawn as a link.
    if (block.form >= 0 && size_t(block.form) < page_.forms.size() && block.field >= 0 &&
        size_t(block.field) < page_.forms[size_t(block.form)].fields.size()) {
      control(size_t(block.form), size_t(block.field));
    } else if (block.link >= 0 && size_t(block.link) < page_.links.size()) {
      drawnLinks[size_t(block.link)] = true;
      link(size_t(block.link), block.text);
    } else if (block.heading) {
      paragraph(block.text, Font::boldSystemFont(17), Color::black());
    } else {
      paragraph(block.text, plainText_ ? Font{"Courier", 13, false} : Font::systemFont(15), Color::white(0.15));
    }
  }
  // Links inside running text follow, each on its own line.
  for (size_t i = 0; i < page_.links.size() && y <= b.maxY(); ++i) {
    if (!drawnLinks[i] && !page_.links[i].text.empty()) link(i, page_.links[i].text);
  }
}

void WebView::touchesEnded(const TouchSet& touches, const UIEvent& event) {
  if (!touches.empty()) {
    // Only the first touch counts, compared with the areas of the last drawing. A tap that hits a
    // button or link is used up here and does not reach UIView.
    const CGPoint at = touches.front()->locationInView(this);
    for (const ButtonArea& button : buttonAreas_) {
      if (button.area.contains(at)) {
        submitForm(button.form, button.field);
        return;
      }
    }
    for (const auto& [index, area] : linkAreas_) {
      if (area.contains(at)) {
        followLink(index);
        return;
      }
    }
  }
  UIView::touchesEnded(touches, event);
}

}  // namespace plat
