/*
 * Both load forms end in the data form; the text form only wraps the caller's block in a decode
 * and re-encode step and passes no MIME type or encoding name. A load looks up the state attached
 * to the view, cancels the operation held there, serializes the request, wires the blocks, then
 * stores and starts the new operation. Serializers are picked when a load begins, so replacing one
 * leaves a running load as it is.
 */
#include "networking/NKWebViewLoader.h"

#include "foundation/TextEncoding.h"
#include "networking/NKHTTPRequestOperation.h"
#include "networking/NKHTTPRequestSerializer.h"
#include "networking/NKHTTPResponseSerializer.h"
#include "networking/NKViewAttachment.h"
#include "web/WebView.h"

namespace {

// Only the address of this constant is used, as the attachment key, so its value is not read.
const char kWebViewStateKey = 0;

// A null serializer stands for the shared one, and a null operation means that no load has begun.
struct WebViewState {
  std::shared_ptr<NKHTTPRequestOperation> operation;
  std::shared_ptr<NKHTTPRequestSerializer> requestSerializer;
  std::shared_ptr<NKHTTPResponseSerializer> responseSerializer;
  // Replacing the operation pointer does not run this, so loadRequest has to cancel the earlier
  // operation itself.
  ~WebViewState() {
    if (operation) operation->cancel();
  }
};

WebViewState& stateOf(plat::WebView& view) { return NKViewAttachment<WebViewState>(view, &kWebViewStateKey); }

}  // namespace

std::shared_ptr<NKHTTPRequestSerializer> NKWebViewLoader::requestSerializer(plat::WebView& view) {
  // Built once, at the first call, and handed to each view with no serializer of its own, so a
  // change to its settings reaches all of those views.
  static const std::shared_ptr<NKHTTPRequestSerializer> shared = NKHTTPRequestSerializer::serializer();
  const WebViewState& state = stateOf(view);
  return state.requestSerializer ? state.requestSerializer : shared;
}

// Setting null brings the shared serializer back for this view.
void NKWebViewLoader::setRequestSerializer(plat::WebView& view, std::shared_ptr<NKHTTPRequestSerializer> serializer) {
  stateOf(view).requestSerializer = std::move(serializer);
}

std::shared_ptr<NKHTTPResponseSerializer> NKWebViewLoader::responseSerializer(plat::WebView& view) {
  static const std::shared_ptr<NKHTTPResponseSerializer> shared = NKHTTPResponseSerializer::serializer();
  const WebViewState& state = stateOf(view);
  return state.responseSerializer ? state.responseSerializer : shared;
}

void NKWebViewLoader::setResponseSerializer(plat::WebView& view, std::shared_ptr<NKHTTPResponseSerializer> serializer) {
  stateOf(view).responseSerializer = std::move(serializer);
}

std::shared_ptr<NKHTTPRequestOperation> NKWebViewLoader::HTTPRequestOperation(plat::WebView& view) {
  return stateOf(view).operation;
}

void NKWebViewLoader::loadRequest(plat::WebView& view, const plat::URLRequest& request, Progress progress,
                                  TextSuccess success, Failure failure) {
  auto convert = [success = std::move(success)](const std::optional<plat::URLResponse>& response,
                                                const plat::Value::Data& body) {
    std::string encoding = "UTF-8";
    // A missing response, an empty name and an unknown name leave UTF-8 in place.
    if (response && !response->textEncodingName().empty() && plat::isKnownTextEncoding(response->textEncodingName())) {
      encoding = response->textEncodingName();
    }
    const std::string_view bytes(reinterpret_cast<const char*>(body.data()), body.size());
    // Bytes that are not valid in the set are shown as they came.
    std::optional<std::string> text = plat::decodeText(bytes, encoding);
    // Returning here also skips the caller's block, which takes decoded text only.
    if (!text) return body;
    if (success) text = success(response, *text);
    std::optional<std::string> encoded = plat::encodeText(*text, encoding);
    const std::string& out = encoded ? *encoded : *text;
    return plat::Value::Data(out.begin(), out.end());
  };
  loadRequest(view, request, std::nullopt, std::nullopt, std::move(progress), std::move(convert), std::move(failure));
}

void NKWebViewLoader::loadRequest(plat::WebView& view, const plat::URLRequest& request,
                                  std::optional<std::string> mimeType, std::optional<std::string> textEncodingName,
                                  Progress progress, DataSuccess success, Failure failure) {
  WebViewState& state = stateOf(view);
  // Cancelled while the state still holds it: once the pointer is overwritten below, the loader
  // can no longer reach the earlier operation.
  if (state.operation) state.operation->cancel();
  plat::Error ignored;
  const plat::URLRequest serialized =
      requestSerializer(view)->requestBySerializingRequest(request, plat::Value(), &ignored);
  auto operation = std::make_shared<NKHTTPRequestOperation>(serialized);
  operation->setResponseSerializer(responseSerializer(view));
  operation->setDownloadProgressBlock(std::move(progress));
  // The view owns the state, the state the operation and the operation its blocks, so a strong
  // pointer here would close a loop and keep the view alive.
  std::weak_ptr<plat::UIView> weak = view.weak_from_this();
  operation->setCompletionBlockWithSuccess(
      [weak, mimeType = std::move(mimeType), textEncodingName = std::move(textEncodingName),
       success = std::move(success)](NKHTTPRequestOperation& finished, const NKResponseObject&) {
        const std::optional<plat::URLResponse> response = finished.response();
        const plat::Value::Data body = finished.responseData().value_or(plat::Value::Data());
        // The caller's block runs before the view is looked up, so it is called even when there is
        // no view left to show its result.
        const plat::Value::Data shown = success ? success(response, body) : body;
        auto alive = weak.lock();
        if (!alive) return;
        const std::string mime = mimeType ? *mimeType : response ? response->mimeType() : std::string();
        const std::string encoding = textEncodingName ? *textEncodingName
                                     : response       ? response->textEncodingName()
                                                      : std::string();
        // The cast holds because the weak pointer, typed as the base view, was taken from a
        // WebView.
        static_cast<plat::WebView&>(*alive).loadData(std::string(shown.begin(), shown.end()), mime, encoding,
                                                     response ? response->url() : finished.request().url());
      },
      [failure = std::move(failure)](NKHTTPRequestOperation&, const plat::Error& error) {
        if (failure) failure(error);
      });
  // Stored before the start, so that the accessor and a later load's cancel find it from its first
  // moment.
  state.operation = operation;
  operation->start();
}
