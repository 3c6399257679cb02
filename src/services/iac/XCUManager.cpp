/*
 * Sends x-callback-url requests to other programs and handles the URLs that reach this one.
 * sendXCURequest keeps a request in sessions_ under its id and writes that id into the callback
 * URLs. handleOpenURL splits an incoming URL and passes it either to handleResponse, which finds
 * the request again by its id, or to handleIncomingAction, which runs a registered handler or the
 * delegate and replies by opening the caller's callback URL. Both directions depend on
 * callbackURLScheme_: while it is empty, requests carry no callbacks and incoming URLs are
 * refused.
 */
#include "services/iac/XCUManager.h"

#include <cstring>
#include <initializer_list>
#include <optional>

#include "foundation/Bundle.h"
#include "foundation/URLOpener.h"
#include "services/iac/XCUClient.h"
#include "services/iac/XCUExtensions.h"
#include "services/iac/XCURequest.h"

using XCUExtensions::stringByAppendingURLParams;

namespace {

constexpr const char* kHost = "x-callback-url";
// Marks a URL as the answer to a request. handleOpenURL tests for it first, so a handler
// registered under this name is not reached.
constexpr const char* kResponseAction = "XCURequestResponse";
constexpr const char* kNotInstalledText = "App with scheme '%@' is not installed in this device";
constexpr const char* kNotSupportedText = "'%@' is not an x-callback-url action supported by %@";

// The main bundle's translation of an English text whose "%@" places take
// the arguments in turn.
std::string localizedText(const char* english, std::initializer_list<std::string_view> arguments) {
  const std::string format = plat::Bundle::mainBundle().localizedStringForKey(english);
  std::string out;
  auto next = arguments.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    // Inserted arguments are not scanned again, so a "%@" inside one stays as it is. Once the
    // arguments run out, further places are copied as plain text.
    if (format.compare(i, 2, "%@") == 0 && next != arguments.end()) {
      out += *next++;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

void openURL(const std::string& url) { plat::URLOpener::shared().openURL(url); }

// The parts of an absolute URL that an x-callback-url is read by. Text with
// characters that are never legal in a URL is no URL.
struct URLParts {
  // Views into the text given to splitURL, valid only as long as that text is.
  std::string_view scheme, host, path, query;
};

std::optional<URLParts> splitURL(std::string_view url) {
  for (const unsigned char c : url) {
    // The first test also stops a zero byte, which strchr would otherwise match against the end of
    // its list.
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c)) return std::nullopt;
  }
  URLParts parts;
  const size_t colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  parts.scheme = url.substr(0, colon);
  // A scheme starts with a letter; digits, "+", "-" and "." may only follow. Setting bit 0x20
  // folds upper case onto lower case.
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = url[i];
    const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  rest = rest.substr(0, rest.find('#'));
  if (const size_t question = rest.find('?'); question != std::string_view::npos) {
    parts.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    const size_t slash = rest.find('/', 2);
    std::string_view authority = rest.substr(2, slash == std::string_view::npos ? std::string_view::npos : slash - 2);
    parts.path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // Drops user information up to the last "@"; the port is cut off below.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // A bracketed address contains colons of its own, so it ends at "]" and not at the first ":":
    // "[::1]:80" gives "::1".
    if (authority.starts_with('[')) {
      parts.host = authority.substr(1, authority.find(']') - 1);
    } else {
      parts.host = authority.substr(0, authority.find(':'));
    }
  } else {
    parts.path = rest;
  }
  return parts;
}

// Keeps a missing parameter apart from one that is present but empty.
std::optional<std::string> parameter(const XCUParameters& parameters, std::string_view key) {
  if (!parameters.contains(key)) return std::nullopt;
  return parameters.stringValue(key);
}

}  // namespace

XCUManager::XCUManager() = default;
XCUManager::~XCUManager() = default;

XCUManager& XCUManager::sharedManager() {
  static XCUManager manager;
  return manager;
}

void XCUManager::handleAction(std::string action, XCUActionHandler handler) {
  // Registering a name again replaces its earlier handler.
  actions_[std::move(action)] = std::move(handler);
}

void XCUManager::sendXCURequest(const std::shared_ptr<XCURequest>& request) {
  const std::shared_ptr<XCUClient>& client = request->client();
  const std::string scheme = client ? client->URLScheme() : std::string();
  // A request without a client is treated like a program that is not installed. The error block,
  // if there is one, runs before this method returns, and no session is kept.
  if (!client || !client->isAppInstalled()) {
    if (const XCURequest::ErrorBlock block = request->errorCalback()) {
      block(plat::Error(XCUManagerErrorDomainName, kXCUErrorAppNotInstalled,
                        plat::Value::Dictionary{{plat::kErrorDescriptionKey, localizedText(kNotInstalledText, {scheme})}}));
    }
    return;
  }
  std::string url = scheme + "://" + kHost + "/" + request->action() + "?";
  url = stringByAppendingURLParams(url, request->parameters());
  url = stringByAppendingURLParams(url, {{"x-source", localizedAppName()}});
  if (!callbackURLScheme_.empty()) {
    // The part the callback URLs share; the id in it leads handleResponse back to this request.
    const std::string stem = stringByAppendingURLParams(callbackURLScheme_ + "://" + kHost + "/" + kResponseAction + "?",
                                                        {{"XCURequestID", request->requestID()}});
    XCUParameters callbacks;
    // The success block also hears about a cancel, so both URLs depend on it. The types 0, 1 and 2
    // written here are the cases handleResponse switches on.
    if (request->successCalback()) {
      callbacks.set("x-success", stringByAppendingURLParams(stem, {{"XCUResponseType", 0}}));
      callbacks.set("x-cancel", stringByAppendingURLParams(stem, {{"XCUResponseType", 2}}));
    }
    if (request->errorCalback()) callbacks.set("x-error", stringByAppendingURLParams(stem, {{"XCUResponseType", 1}}));
    // Each callback URL is a string value and gets percent-escaped, so its own "?" and "&" do not
    // split the outer query.
    url = stringByAppendingURLParams(url, callbacks);
  }
  // Kept before the URL goes out: an opener may answer at once.
  sessions_[request->requestID()] = request;
  openURL(url);
}

bool XCUManager::handleOpenURL(std::string_view url) {
  if (callbackURLScheme_.empty()) return false;
  const std::optional<URLParts> parts = splitURL(url);
  if (!parts || parts->scheme != callbackURLScheme_ || parts->host != kHost) return false;
  // Decoded only after the split, so an escaped "?" or "#" stays part of the action's name. With
  // the host matched, a path that is not empty starts with "/", which is dropped below.
  const std::optional<std::string> path = XCUExtensions::stringByReplacingPercentEscapes(parts->path);
  if (!path) return false;
  // A URL without a path names the empty action.
  const std::string action = path->empty() ? std::string() : path->substr(1);
  const XCUParameters parameters = XCUExtensions::parseURLParams(parts->query);
  // The full set still carries the ids and callback URLs the manager needs; handlers and blocks
  // get the reduced one.
  const XCUParameters actionParameters = removeProtocolParamsFromDictionary(parameters);
  if (action == kResponseAction) return handleResponse(parameters, actionParameters);
  return handleIncomingAction(action, parameters, actionParameters);
}

bool XCUManager::handleResponse(const XCUParameters& parameters, const XCUParameters& actionParameters) {
  const std::optional<std::string> id = parameter(parameters, "XCURequestID");
  // A missing or unknown id is refused, and so is a second answer to the same request, because the
  // first removed its session.
  const auto found = id ? sessions_.find(*id) : sessions_.end();
  if (found == sessions_.end()) return false;
  // Out of the sessions before a block runs, so that one answer reaches it
  // once even when a block hands the manager more URLs.
  const std::shared_ptr<XCURequest> request = found->second;
  sessions_.erase(found);
  switch (XCUExtensions::integerValue(parameters.stringValue("XCUResponseType"))) {
    case 0:
      if (const XCURequest::SuccessBlock block = request->successCalback()) block(actionParameters);
      return true;
    case 1:
      if (const XCURequest::ErrorBlock block = request->errorCalback()) {
        const std::string code = parameters.stringValue("error-Code");
        const std::optional<std::string> domain = parameter(parameters, "errorDomain");
        plat::Value::Dictionary info;
        // Without a message the error describes itself by domain and code.
        if (const auto message = parameter(parameters, "errorMessage")) info[plat::kErrorDescriptionKey] = *message;
        // The client turns the code text into a number, so a subclass can apply its own mapping;
        // without a client the leading integer is used.
        block(plat::Error(domain ? *domain : XCUClientErrorDomainName,
                          request->client() ? request->client()->NSErrorCodeForXCUErrorCode(code)
                                            : XCUExtensions::integerValue(code),
                          std::move(info)));
      }
      return true;
    case 2:
      // An empty optional tells the success block that the user cancelled, as distinct from a
      // success without parameters.
      if (const XCURequest::SuccessBlock block = request->successCalback()) block(std::nullopt);
      return true;
    default:
      return false;
  }
}

bool XCUManager::handleIncomingAction(const std::string& action, const XCUParameters& parameters,
                                      const XCUParameters& actionParameters) {
  // Locked for the whole method, so the delegate stays alive through both the question and the
  // call.
  const std::shared_ptr<XCUDelegate> delegate = delegate_.lock();
  const auto handler = actions_.find(action);
  // A registered handler takes precedence; the delegate is asked only when there is none.
  const bool supported = handler != actions_.end() || (delegate && delegate->supportsXCUAction(action));
  const std::optional<std::string> xError = parameter(parameters, "x-error");
  if (!supported) {
    // With no URL to report the error to, the action counts as not handled.
    if (!xError) return false;
    openURL(stringByAppendingURLParams(
        *xError, {{"error-Code", kXCUErrorActionNotSupported},
                  {"errorMessage", localizedText(kNotSupportedText, {action, localizedAppName()})},
                  {"errorDomain", XCUManagerErrorDomainName}}));
    return true;
  }
  // The blocks hold their own copies of the callback URLs and no reference to the manager, so a
  // handler may keep them and answer after this method has returned.
  XCUSuccessBlock onSuccess = [xSuccess = parameter(parameters, "x-success"),
                               xCancel = parameter(parameters, "x-cancel")](const XCUParameters& result, bool cancelled) {
    if (cancelled) {
      if (xCancel) openURL(*xCancel);
    } else if (xSuccess) {
      openURL(stringByAppendingURLParams(*xSuccess, result));
    }
  };
  XCUFailureBlock onFailure = [xError](const plat::Error& error) {
    if (!xError) return;
    openURL(stringByAppendingURLParams(*xError, {{"error-Code", error.code()},
                                                 {"errorMessage", error.localizedDescription()},
                                                 {"errorDomain", error.domain()}}));
  };
  if (handler != actions_.end()) {
    // A copy: the handler may register another in its place.
    const XCUActionHandler run = handler->second;
    run(actionParameters, std::move(onSuccess), std::move(onFailure));
  } else {
    // The delegate is not null here: without a handler, the action is supported only if the
    // delegate said so.
    delegate->performXCUAction(action, actionParameters, std::move(onSuccess), std::move(onFailure));
  }
  // Means the action was taken up; its result may still be pending.
  return true;
}

XCUParameters XCUManager::removeProtocolParamsFromDictionary(const XCUParameters& parameters) {
  XCUParameters kept;
  for (const auto& [key, value] : parameters) {
    // Removes the protocol's own keys, such as "x-success" and "XCURequestID", but keeps
    // "x-source" so that a handler can see who is asking. The prefixes are case-sensitive.
    if ((!key.starts_with("x-") && !key.starts_with("XCU")) || key == "x-source") kept.set(key, value);
  }
  return kept;
}

std::string XCUManager::localizedAppName() {
  const plat::Bundle& bundle = plat::Bundle::mainBundle();
  constexpr const char* kKey = "CFBundleDisplayName";
  const plat::Value plain = bundle.objectForInfoDictionaryKey(kKey);
  const std::string plainName = plain.isString() ? plain.stringValue() : std::string();
  // The "InfoPlist" table holds the information dictionary's translations;
  // without a translation or a plain name the answer is the key itself.
  const std::string name = bundle.localizedStringForKey(kKey, plainName, "InfoPlist");
  // A result equal to the key means that nothing was found, unless the plain name happens to be
  // that same text. After that the bundle's name is tried, then its identifier.
  if (!name.empty() && (name != kKey || plainName == kKey)) return name;
  const plat::Value bundleName = bundle.objectForInfoDictionaryKey("CFBundleName");
  if (bundleName.isString() && !bundleName.stringValue().empty()) return bundleName.stringValue();
  return bundle.bundleIdentifier();
}
