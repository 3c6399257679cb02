#include "web/WebView.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "foundation/RunLoop.h"
#include "foundation/TextEncoding.h"
#include "graphics/GraphicsContext.h"
#include "net/URLConnection.h"
#include "net/URLError.h"
#include "net/URLLoadingThread.h"
#include "net/URLResolution.h"
#include "ui/UITouch.h"

namespace plat {

namespace {

constexpr int64_t kURLErrorFileDoesNotExist = -1100;
constexpr double kMargin = 12, kGap = 8;
const Color kLinkColor = Color::rgb255(0, 85, 204);

URLLoadingThread& loadingThread() {
  static URLLoadingThread* thread = new URLLoadingThread("zelvo.web");  // lives until the process ends
  return *thread;
}

std::string lower(std::string s) {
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
  if (hasScheme(rest, "localhost/")) rest = rest.substr(9);
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  const std::string path = plat::percentDecoded(rest);
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::string mimeTypeForPath(const std::string& path) {
  const std::string name = lower(path);
  auto endsWith = [&](std::string_view s) { return name.size() >= s.size() && name.ends_with(s); };
  if (endsWith(".html") || endsWith(".htm") || endsWith(".xhtml")) return "text/html";
  if (endsWith(".txt")) return "text/plain";
  return "application/octet-stream";
}

}  // namespace

struct WebView::Loaded {
  std::optional<Error> error;
  std::string url;  // where the bytes came from (after redirects)
  std::string bytes, mimeType, encodingName;
};

// One load. Network loads live on the loading thread from their start to
// their end (holding themselves), then hand the outcome to the main run
// loop, where only the navigation of the same generation takes it.
struct WebView::Fetch : URLConnectionDelegate {
  Entry entry;
  Commit commit = Commit::New;
  int target = -1;
  uint64_t generation = 0;
  std::weak_ptr<UIView> view;

  // Loading thread only.
  std::unique_ptr<URLConnection> connection;
  std::shared_ptr<Fetch> self;
  Loaded loaded;
  bool done = false;

  static void deliver(std::weak_ptr<UIView> view, uint64_t generation, Loaded loaded) {
    RunLoop::main().post([view = std::move(view), generation, loaded = std::move(loaded)]() mutable {
      if (auto alive = view.lock()) static_cast<WebView&>(*alive).finished(generation, std::move(loaded));
    });
  }

  void start(std::shared_ptr<Fetch> me) {
    loadingThread().post([me] {
      me->self = me;
      me->connection = std::make_unique<URLConnection>(me->entry.request, me.get(), loadingThread());
      me->connection->start();
    });
  }
  // From the main thread: ends the load without a word.
  static void cancel(const std::shared_ptr<Fetch>& me) {
    loadingThread().post([me] {
      if (me->done) return;
      me->done = true;
      if (me->connection) me->connection->cancel();
      me->self.reset();
    });
  }

  void didReceiveResponse(URLConnection&, const URLResponse& response) override {
    loaded.url = response.url();
    loaded.mimeType = response.mimeType();
    loaded.encodingName = response.textEncodingName();
    loaded.bytes.clear();
  }
  void didReceiveData(URLConnection& connection, const uint8_t* bytes, size_t length) override {
    if (done) return;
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

WebView::~WebView() {
  if (loading_) Fetch::cancel(loading_);
}

void WebView::loadRequest(URLRequest request) {
  navigate(Entry{std::move(request), std::nullopt, {}, {}}, WebViewNavigationType::Other, Commit::New, -1);
}

void WebView::loadData(std::string data, std::string mimeType, std::string textEncodingName, std::string baseURL) {
  Entry entry{URLRequest(baseURL.empty() ? "about:blank" : std::move(baseURL)), std::move(data), std::move(mimeType),
              std::move(textEncodingName)};
  navigate(std::move(entry), WebViewNavigationType::Other, Commit::New, -1);
}

void WebView::loadHTMLString(std::string html, std::string baseURL) {
  loadData(std::move(html), "text/html", "UTF-8", std::move(baseURL));
}

void WebView::navigateFromPage(URLRequest request, WebViewNavigationType type) {
  navigate(Entry{std::move(request), std::nullopt, {}, {}}, type, Commit::New, -1);
}

bool WebView::followLink(size_t index) {
  if (index >= page_.links.size()) return false;
  std::optional<std::string> url = resolveURL(pageURL_, page_.links[index].href);
  if (!url) return false;
  navigateFromPage(URLRequest(std::move(*url)), WebViewNavigationType::LinkClicked);
  return true;
}

void WebView::goBack() {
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

void WebView::cancelLoad() {
  if (!loading_) return;
  Fetch::cancel(loading_);
  loading_.reset();
  ++generation_;
}

std::optional<URLRequest> WebView::request() const {
  if (index_ < 0) return std::nullopt;
  return history_[size_t(index_)].request;
}

std::vector<std::string> WebView::historyURLs() const {
  std::vector<std::string> urls;
  for (const Entry& entry : history_) urls.push_back(entry.request.url());
  return urls;
}

void WebView::navigate(Entry entry, WebViewNavigationType type, Commit commit, int target) {
  if (delegate_ && !delegate_->shouldStartLoadWithRequest(*this, entry.request, type)) return;
  cancelLoad();
  auto fetch = std::make_shared<Fetch>();
  fetch->entry = std::move(entry);
  fetch->commit = commit;
  fetch->target = target;
  fetch->generation = ++generation_;
  fetch->view = weak_from_this();
  loading_ = fetch;
  if (delegate_) delegate_->webViewDidStartLoad(*this);
  if (loading_ != fetch) return;  // the delegate went elsewhere

  const std::string& url = fetch->entry.request.url();
  Loaded local;
  local.url = url;
  if (fetch->entry.data) {
    local.bytes = *fetch->entry.data;
    local.mimeType = fetch->entry.mimeType;
    local.encodingName = fetch->entry.textEncodingName;
  } else if (hasScheme(url, "http://") || hasScheme(url, "https://")) {
    fetch->start(fetch);
    return;
  } else if (hasScheme(url, "file://")) {
    std::optional<std::string> path = filePath(url);
    std::ifstream in;
    if (path) in.open(*path, std::ios::binary);
    if (!in) {
      local.error = makeURLError(kURLErrorFileDoesNotExist, url, "The file does not exist");
    } else {
      local.bytes.assign(std::istreambuf_iterator<char>(in), {});
      local.mimeType = mimeTypeForPath(*path);
      if (local.bytes.size() > kLargestPageBytes) {
        local.error = makeURLError(kURLErrorDataLengthExceedsMaximum, url, "The page is too large to show");
      }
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
  if (generation != generation_ || !loading_) return;
  std::shared_ptr<Fetch> fetch = std::move(loading_);
  if (loaded.error) {
    if (delegate_) delegate_->didFailLoadWithError(*this, *loaded.error);
    return;
  }
  Entry entry = fetch->entry;
  if (!entry.data && !loaded.url.empty()) entry.request.setURL(loaded.url);
  switch (fetch->commit) {
    case Commit::New:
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
  if (type.empty() || type == "text/html" || type == "application/xhtml+xml") {
    page_ = htmlPage(bytes, encodingName);
  } else if (type.starts_with("text/")) {
    // Plain text: a block per line, as written.
    plainText_ = true;
    const std::string text = bytes.substr(0, kLargestHTMLPage);
    size_t start = 0;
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
  linkAreas_.clear();
  setNeedsDisplay();
}

void WebView::drawRect(GraphicsContext& ctx, const CGRect&) {
  const CGRect b = bounds();
  ctx.setFillColor(Color::white(1));
  ctx.fillRect(b);
  linkAreas_.clear();
  const double width = std::max(1.0, b.width() - 2 * kMargin);
  double y = b.minY() + kMargin;
  auto paragraph = [&](const std::string& text, const Font& font, const Color& color) {
    TextStyle style{font, TextAlignment::Left, LineBreakMode::WordWrap, 0};
    const CGRect area{b.minX() + kMargin, y, width, b.maxY() - y + 1000};
    const CGSize size = ctx.drawText(text, area, style, color);
    const CGRect drawn{area.minX(), y, size.width, size.height};
    y += size.height + kGap;
    return drawn;
  };
  auto link = [&](size_t index, const std::string& text) {
    const CGRect drawn = paragraph(text.empty() ? page_.links[index].href : text, Font::systemFont(15), kLinkColor);
    ctx.setFillColor(kLinkColor);
    ctx.fillRect({drawn.minX(), drawn.maxY() - 1, drawn.width(), 1});
    linkAreas_.emplace_back(index, drawn);
  };
  if (!page_.title.empty()) paragraph(page_.title, Font::boldSystemFont(20), Color::black());
  std::vector<bool> drawnLinks(page_.links.size(), false);
  for (const HTMLBlock& block : page_.blocks) {
    if (y > b.maxY()) break;
    if (block.link >= 0 && size_t(block.link) < page_.links.size()) {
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
    const CGPoint at = touches.front()->locationInView(this);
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
