#pragma once
// Loads a web view's page through an HTTP request operation instead of
// the view's own loader: the request goes through the view's request
// serializer, the reply through its response serializer, and on success
// the body (or what the caller's block makes of it) is shown with the
// view's loadData, read against the response's URL. A failure goes to the
// caller's block only and leaves the page as it was. A new load cancels
// the view's earlier one, and the load ends with the view. Main thread
// only; blocks run on the main queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "foundation/Value.h"
#include "net/URLRequest.h"
#include "net/URLResponse.h"
#include "networking/NKURLConnectionOperation.h"

class NKHTTPRequestOperation;
class NKHTTPRequestSerializer;
class NKHTTPResponseSerializer;
namespace plat {
class WebView;
}

class NKWebViewLoader {
 public:
  using Progress = NKURLConnectionOperation::ProgressBlock;
  // (response, page text) -> the text to show.
  using TextSuccess = std::function<std::string(const std::optional<plat::URLResponse>&, const std::string& text)>;
  // (response, body) -> the bytes to show.
  using DataSuccess =
      std::function<plat::Value::Data(const std::optional<plat::URLResponse>&, const plat::Value::Data& body)>;
  using Failure = std::function<void(const plat::Error&)>;

  // The text form: the body is decoded in the response's character set
  // when it names one that is known (else UTF-8), handed to `success`, and
  // what it returns is encoded back in that same set.
  static void loadRequest(plat::WebView& view, const plat::URLRequest& request, Progress progress, TextSuccess success,
                          Failure failure);
  // A MIME type or encoding name not given is the response's.
  static void loadRequest(plat::WebView& view, const plat::URLRequest& request, std::optional<std::string> mimeType,
                          std::optional<std::string> textEncodingName, Progress progress, DataSuccess success,
                          Failure failure);

  // One shared serializer of each kind unless set.
  static std::shared_ptr<NKHTTPRequestSerializer> requestSerializer(plat::WebView& view);
  static void setRequestSerializer(plat::WebView& view, std::shared_ptr<NKHTTPRequestSerializer> serializer);
  static std::shared_ptr<NKHTTPResponseSerializer> responseSerializer(plat::WebView& view);
  static void setResponseSerializer(plat::WebView& view, std::shared_ptr<NKHTTPResponseSerializer> serializer);
  // The view's last load (kept after it ends), or null.
  static std::shared_ptr<NKHTTPRequestOperation> HTTPRequestOperation(plat::WebView& view);
};
