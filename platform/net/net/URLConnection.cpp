/*
 * Runs HTTP and HTTPS loads on libcurl and reports their course to a delegate. start() makes a
 * Transfer, which Loop::add checks, configures and hands to the curl multi handle; curl's
 * callbacks then turn headers, body chunks and the TLS handshake into delegate calls. A redirect
 * or an answered login ends the current exchange, and Loop::finish puts the same Transfer through
 * add again. The delegate may cancel during a call, so the callbacks test detached() afterwards
 * and stop. cancel() unlinks the Transfer at once, but its freeing waits while curl or a queued
 * add still holds it.
 */
#include "net/URLConnection.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "net/CurlLoop.h"
#include "net/HostOverride.h"
#include "net/URLError.h"
#include "net/URLResolution.h"

namespace plat {

namespace {

// A count above this fails the load: the sixteenth redirect is still followed, the seventeenth is
// not.
constexpr int kMaxRedirects = 16;
// No load is given longer than this (about 115 days), whatever it states:
// beyond it a time point would overflow.
constexpr double kLongestDeadline = 1e7;
// A delegate that keeps offering refused logins is not asked for ever.
constexpr int kMaxLoginAttempts = 5;

struct UrlParts {
  std::string host;
  int port = 0;
  std::string scheme;
};

UrlParts partsOf(const std::string& url) {
  UrlParts parts;
  CURLU* handle = curl_url();
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(handle, CURLUPART_HOST, &text, 0) == CURLUE_OK) {
      parts.host = text;
      if (parts.host.size() > 2 && parts.host.front() == '[') parts.host = parts.host.substr(1, parts.host.size() - 2);
      curl_free(text);
    }
    // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none, so an https URL with
    // ":443" and one without it compare as the same origin.
    if (curl_url_get(handle, CURLUPART_PORT, &text, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      parts.port = std::atoi(text);
      curl_free(text);
    }
    if (curl_url_get(handle, CURLUPART_SCHEME, &text, 0) == CURLUE_OK) {
      parts.scheme = text;
      curl_free(text);
    }
  }
  curl_url_cleanup(handle);
  return parts;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // tolower needs an unsigned char's value; a negative char would be undefined behaviour.
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

bool equalsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && startsWithNoCase(a, b); }

bool sameOrigin(const UrlParts& a, const UrlParts& b) {
  return equalsNoCase(a.scheme, b.scheme) && equalsNoCase(a.host, b.host) && a.port == b.port;
}

// What a caller's request may carry that is meant for its own server only.
constexpr const char* kCredentialFields[] = {"Authorization", "Cookie", "Proxy-Authorization"};

// A method is a token (letters, digits and a few marks): anything else, a
// space or a line break above all, would rewrite the request line.
bool isToken(std::string_view text) {
  static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kMarks.find(c) != std::string_view::npos;
  });
}

// A method that is no token, or a field that would break the request's
// header lines (and so let its value smuggle in fields or a second
// request), refuses the request.
std::optional<Error> malformedHeaderError(const URLRequest& request) {
  if (!isToken(request.httpMethod())) {
    return makeURLError(kURLErrorUnknown, request.url(), "The request's method is not a single word; nothing was sent");
  }
  for (const auto& [name, value] : request.allHTTPHeaderFields().fields()) {
    // The length is spelled out because the literal holds a NUL, where a plain C string would end.
    // NULs matter since configure hands the fields to curl as C strings, which would be cut there.
    const bool nameBreaks = name.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
    if (nameBreaks || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      std::string shown = nameBreaks ? std::string() : " \"" + name + "\"";
      return makeURLError(kURLErrorUnknown, request.url(),
                          "The request's header field" + shown + " holds a line break or a NUL; nothing was sent");
    }
  }
  return std::nullopt;
}

// Maps curl's result to a URL error code; results not listed stay kURLErrorUnknown. The detail
// from curl's error buffer is added to the description when there is one.
Error errorFor(CURLcode code, const std::string& url, const char* detail) {
  int64_t ours = kURLErrorUnknown;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      ours = kURLErrorUnsupportedURL;
      break;
    case CURLE_URL_MALFORMAT:
      ours = kURLErrorBadURL;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      ours = kURLErrorCannotFindHost;
      break;
    case CURLE_COULDNT_CONNECT:
      ours = kURLErrorCannotConnectToHost;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      ours = kURLErrorTimedOut;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      ours = kURLErrorSecureConnectionFailed;
      break;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      ours = kURLErrorNetworkConnectionLost;
      break;
    default:
      break;
  }
  std::string description = curl_easy_strerror(code);
  if (detail && *detail) description += std::string(": ") + detail;
  return makeURLError(ours, url, description);
}

// Curl passes one header line per call, and a return other than the line's length makes it end the
// transfer. That is how headersComplete stops a response that is redirected, retried or refused.
size_t onHeader(char* buffer, size_t size, size_t count, void* userData) {
  auto* transfer = static_cast<URLConnection::Transfer*>(userData);
  const size_t length = size * count;
  if (transfer->detached()) return 0;
  std::string_view line(buffer, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (startsWithNoCase(line, "HTTP/")) {
    // Each response (an interim one too) starts with its status line.
    size_t space = line.find(' ');
    // In "HTTP/1.1 404 Not Found" the space is at 8, so the three characters from 9 give 404. A
    // line without a space gives 0, which headersComplete treats as interim.
    transfer->status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    transfer->headers = HTTPHeaders();
    return length;
  }
  if (line.empty()) return transfer->headersComplete() ? length : 0;
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    transfer->headers.add(line.substr(0, colon), value);
  }
  return length;
}

size_t onBody(char* buffer, size_t size, size_t count, void* userData) {
  auto* transfer = static_cast<URLConnection::Transfer*>(userData);
  const size_t length = size * count;
  if (transfer->detached()) return 0;
  // Bytes that come before didReceiveResponse are taken and dropped, so the delegate gets data
  // only after a response.
  if (!transfer->responseDelivered) return length;
  if (!transfer->admitsBody(length)) return 0;
  transfer->delegate->didReceiveData(*transfer->connection, reinterpret_cast<const uint8_t*>(buffer), length);
  return transfer->detached() ? 0 : length;
}

// Curl calls this even when nothing new was sent, so only growth is reported: counts of 1000 and
// then 1500 give a step of 500 and a total of 1500. A nonzero return ends the transfer.
int onProgress(void* userData, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploaded) {
  auto* transfer = static_cast<URLConnection::Transfer*>(userData);
  if (transfer->detached()) return 1;
  if (uploaded > transfer->uploaded) {
    const int64_t now = uploaded - transfer->uploaded;
    transfer->uploaded = uploaded;
    transfer->delegate->didSendBodyData(*transfer->connection, now, uploaded, uploadTotal);
  }
  return transfer->detached() ? 1 : 0;
}

// Feeds curl from the request's body stream. A stream that fails, or ends
// before the length the request announced, fails the load: a short body
// must not reach the server as if it were whole.
size_t onBodyStream(char* buffer, size_t size, size_t count, void* userData) {
  auto* transfer = static_cast<URLConnection::Transfer*>(userData);
  if (transfer->detached()) return CURL_READFUNC_ABORT;
  InputStream& stream = *transfer->request.httpBodyStream();
  const long got = stream.read(reinterpret_cast<uint8_t*>(buffer), size * count);
  std::optional<Error> error = stream.streamError();
  if (got < 0 || error) {
    Value::Dictionary info{{kErrorDescriptionKey, std::string("The request's body could not be read")}};
    if (error) info[kErrorUnderlyingKey] = error->toValue();
    info[kURLErrorFailingURLErrorKey] = transfer->request.url();
    // finish prefers failure to curl's own result, so the delegate learns this reason instead of a
    // bare aborted callback.
    transfer->failure = Error(kURLErrorDomain, kURLErrorUnknown, std::move(info));
    return CURL_READFUNC_ABORT;
  }
  transfer->bodyStreamRead += got;
  // Zero is the stream's end. Without a Content-Length it is accepted wherever it comes; with 100
  // announced and 80 read, the load fails.
  if (got == 0) {
    auto announced = transfer->request.valueForHTTPHeaderField("Content-Length");
    if (announced && std::strtoll(announced->c_str(), nullptr, 10) != transfer->bodyStreamRead) {
      transfer->failure = makeURLError(kURLErrorNetworkConnectionLost, transfer->request.url(),
                                       "The request's body ended before its announced length");
      return CURL_READFUNC_ABORT;
    }
  }
  return static_cast<size_t>(got);
}

// Replaces the whole chain verification of the handshake: the chain goes to
// the delegate as a server-trust challenge, and its answer decides.
int verifyChain(X509_STORE_CTX* context, void* userData) {
  auto* transfer = static_cast<URLConnection::Transfer*>(userData);
  auto reject = [&] {
    X509_STORE_CTX_set_error(context, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  };
  if (transfer->detached()) return reject();
  std::vector<std::string> chain;
  X509* leaf = X509_STORE_CTX_get0_cert(context);
  // The first i2d_X509 call only measures. The second writes through out and moves it on, which is
  // why it gets a pointer of its own.
  auto der = [](X509* certificate) {
    int length = i2d_X509(certificate, nullptr);
    std::string bytes(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    if (length > 0) i2d_X509(certificate, &out);
    return bytes;
  };
  if (leaf) chain.push_back(der(leaf));
  if (STACK_OF(X509)* presented = X509_STORE_CTX_get0_untrusted(context)) {
    for (int i = 0; i < sk_X509_num(presented); ++i) {
      X509* certificate = sk_X509_value(presented, i);
      // The leaf already stands first in the chain; the presented list may hold it again, as the
      // same object or an equal copy.
      if (certificate != leaf && (!leaf || X509_cmp(certificate, leaf) != 0)) chain.push_back(der(certificate));
    }
  }
  const UrlParts parts = partsOf(transfer->request.url());
  URLProtectionSpace space;
  space.host = parts.host;
  space.port = parts.port;
  space.protocol = parts.scheme;
  space.authenticationMethod = kURLAuthenticationMethodServerTrust;
  // The challenge gets a copy of space, but both share this one trust object, which the pointer
  // comparison below relies on.
  space.serverTrust = std::make_shared<ServerTrust>(std::move(chain), parts.host);
  URLAuthenticationChallenge challenge(space, 0);
  transfer->delegate->willSendRequestForAuthenticationChallenge(*transfer->connection, challenge);
  if (transfer->detached()) return reject();
  bool trusted = false;
  switch (challenge.disposition()) {
    case URLAuthenticationChallenge::Disposition::UseCredential:
      // Accepts only a credential made from this very trust object; a user name and password, or
      // another challenge's trust, does not count.
      trusted = challenge.credential() && challenge.credential()->serverTrust() == space.serverTrust;
      break;
    case URLAuthenticationChallenge::Disposition::ContinueWithoutCredential: {
      // Without an answer of its own the delegate gets the system's judgement.
      space.serverTrust->setPolicy(ServerTrust::Policy::SSLServer, parts.host);
      trusted = space.serverTrust->evaluate();
      break;
    }
    // Cancel and a challenge left unanswered both mean distrust.
    default:
      break;
  }
  if (trusted) return 1;
  transfer->failure = makeURLError(kURLErrorCancelled, transfer->request.url(),
                                   "The server's certificate chain was not trusted for " + parts.host);
  return reject();
}

// SSL_VERIFY_PEER makes the callback's verdict binding: with SSL_VERIFY_NONE a client handshake
// would go on whatever verifyChain returned. It has to be set here because curl's own peer check
// is switched off in configure.
CURLcode onSSLContext(CURL*, void* sslContext, void* userData) {
  auto* context = static_cast<SSL_CTX*>(sslContext);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(context, verifyChain, userData);
  return CURLE_OK;
}

}  // namespace

// Gives the seconds a whole load may take. The request's own deadline wins; otherwise it is the
// stall timeout plus the time the largest admitted reply needs on the slowest line. With no
// timeout set and a ceiling of ten times kSlowestLineBytesPerSecond, that is 60 + 10 = 70.
double loadDeadline(const URLRequest& request, std::optional<uint64_t> ceiling) {
  if (request.deadlineInterval() > 0) return std::min(request.deadlineInterval(), kLongestDeadline);
  const double stall = request.timeoutInterval() > 0 ? request.timeoutInterval() : 60.0;
  const double reply = static_cast<double>(ceiling.value_or(kDefaultReplyCeiling)) / kSlowestLineBytesPerSecond;
  return std::min(stall + reply, kLongestDeadline);
}

// The default answers: a server's chain is judged for its host by the SSL server policy, and a
// login goes on without a credential, so the delegate receives the 401 response itself.
void URLConnectionDelegate::willSendRequestForAuthenticationChallenge(URLConnection&,
                                                                      URLAuthenticationChallenge& challenge) {
  const URLProtectionSpace& space = challenge.protectionSpace();
  if (space.authenticationMethod == kURLAuthenticationMethodServerTrust && space.serverTrust) {
    space.serverTrust->setPolicy(ServerTrust::Policy::SSLServer, space.host);
    if (space.serverTrust->evaluate()) {
      challenge.useCredential(URLCredential::forTrust(space.serverTrust));
    } else {
      challenge.cancel();
    }
    return;
  }
  challenge.continueWithoutCredential();
}

// The handle goes before the lists, since curl keeps pointers to them. It must have left the multi
// handle by now; discard and finish see to that.
URLConnection::Transfer::~Transfer() {
  if (easy) curl_easy_cleanup(easy);
  curl_slist_free_all(headerList);
  curl_slist_free_all(resolveList);
}

// Sets the handle up for the first exchange and again for each redirect or login retry. State of a
// single exchange is cleared here; the deadline, redirects, authFailures and credential are left
// alone because they outlast one exchange.
void URLConnection::Transfer::configure() {
  if (easy) {
    // The reset also drops the handle's pointers to the old lists, which are freed next.
    curl_easy_reset(easy);
  } else {
    easy = curl_easy_init();
  }
  curl_slist_free_all(headerList);
  headerList = nullptr;
  curl_slist_free_all(resolveList);
  resolveList = nullptr;
  status = 0;
  headers = HTTPHeaders();
  responseDelivered = false;
  bodyReceived = 0;
  uploaded = 0;
  next.reset();
  retryWithCredential = false;
  errorText[0] = '\0';

  curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy, CURLOPT_URL, request.url().c_str());
  // Keeps out curl's other schemes, such as file and ftp, for redirect targets too, since those
  // come back through here.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A load given up while its host's name is still being looked up leaves
  // the look-up's thread to end by itself, rather than waiting for an
  // unanswering name server.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  // Redirects go through headersComplete and finish instead, where the delegate can see and change
  // the next request.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  // Loopback, and names pointed elsewhere by hand, never go through a proxy
  // named in the environment.
  noProxy = "localhost,127.0.0.1,::1";
  for (const std::string& entry : hostOverrideEntries()) {
    resolveList = curl_slist_append(resolveList, entry.c_str());
    // A leading '-' removes a name from curl's cache and points it nowhere, so it needs no proxy
    // exception. For an entry starting "a.test:443:" the colon is found at 6 and "a.test" is
    // added.
    if (!entry.empty() && entry[0] != '-') {
      noProxy += ',';
      noProxy.append(entry, 0, entry.find(':'));
    }
  }
  if (resolveList) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolveList);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  // Rounds up to whole seconds: 0.5 becomes 1.499 and then 1, while 2.0 stays 2. Cut to 0, a short
  // timeout would mean curl's default for connecting and no stall limit at all.
  const long seconds = request.timeoutInterval() > 0 ? static_cast<long>(request.timeoutInterval() + 0.999) : 60L;
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, seconds);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, seconds);

  // Trust is decided by the delegate during the handshake, so curl checks
  // neither peer nor host itself, and no session or connection verified
  // for another request is taken up again.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
  curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  // Plain http has no handshake to judge, so its connections may be reused.
  if (startsWithNoCase(request.url(), "https:")) {
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  }

  const std::string& method = request.httpMethod();
  // NOBODY sends HEAD and expects no body. CUSTOMREQUEST would change only the method's word and
  // leave curl waiting for one.
  if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  const auto& body = request.httpBody();
  const auto& bodyStream = request.httpBodyStream();
  if (body || bodyStream) {
    if (bodyStream) {
      // Each exchange counts from 0, as onBodyStream compares the count with the announced length.
      bodyStreamRead = 0;
      bodyStream->open();
      auto announced = request.valueForHTTPHeaderField("Content-Length");
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, onBodyStream);
      curl_easy_setopt(easy, CURLOPT_READDATA, this);
      // -1 tells curl the length is not known beforehand; the read callback then marks the end by
      // returning 0.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(announced ? std::strtoll(announced->c_str(), nullptr, 10) : -1));
    } else {
      // The size must be set before COPYPOSTFIELDS, which copies that many bytes; otherwise curl
      // would use strlen and cut the body at its first NUL.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body->c_str());
    }
    // The body options switch curl to POST, so a GET that carries a body needs its method put
    // back.
    if (method == "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET");
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  }
  for (const auto& [name, value] : request.allHTTPHeaderFields().fields()) {
    headerList = curl_slist_append(headerList, (name + ": " + value).c_str());
  }
  // The body goes at once; no waiting for an interim answer.
  headerList = curl_slist_append(headerList, "Expect:");
  // Curl keeps only the pointer, so the list must live until the next configure or the destructor.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
  if (credential) {
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(easy, CURLOPT_USERNAME, credential->user().c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, credential->password().c_str());
  }
}

// Decides what a complete header block leads to, trying a redirect, then a login, then delivery to
// the delegate. False ends the exchange, and finish acts on what was set here: failure, next or
// retryWithCredential.
bool URLConnection::Transfer::headersComplete() {
  if (status < 200) return true;  // an interim response; the real one follows
  char* effective = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
  URLResponse response(effective ? effective : request.url(), status, headers);

  const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  auto location = headers.value("Location");
  if (redirect && location) {
    // When the target cannot be resolved, or the delegate returns no request, the redirect
    // response itself is delivered below like an ordinary one.
    if (auto target = resolveURL(request.url(), *location)) {
      URLRequest proposed = request;
      proposed.setURL(*target);
      // As browsers do: 303 always, and 301/302 after a POST, go on with a GET.
      if (status == 303 || ((status == 301 || status == 302) && request.httpMethod() == "POST")) {
        proposed.setHTTPMethod("GET");
        proposed.setHTTPBody(std::nullopt);
        proposed.setHTTPBodyStream(nullptr);
        proposed.setValue("", "Content-Type");
      }
      const UrlParts from = partsOf(request.url());
      if (!sameOrigin(from, partsOf(*target))) {
        for (const char* field : kCredentialFields) proposed.setValue("", field);
      }
      std::optional<URLRequest> chosen = delegate->willSendRequest(*connection, proposed, response);
      if (detached()) return false;
      if (chosen) {
        // The delegate may have picked another target than the proposed one, so the origin is
        // compared again.
        const UrlParts to = partsOf(chosen->url());
        if (!sameOrigin(from, to)) {
          // A credential carried over unchanged from the request being
          // redirected stays behind; one the delegate set anew is its choice.
          for (const char* field : kCredentialFields) {
            auto value = chosen->valueForHTTPHeaderField(field);
            // Catches an answer built from the original request, whose credentials were not yet
            // cleared as they were in the proposal.
            if (value && value == request.valueForHTTPHeaderField(field)) chosen->setValue("", field);
          }
        }
        if (equalsNoCase(from.scheme, "https") && equalsNoCase(to.scheme, "http")) {
          const bool allowed = delegate->shouldFollowInsecureRedirect(*connection, *chosen);
          if (detached()) return false;
          if (!allowed) {
            failure = makeURLError(kURLErrorRequiresSecureConnection, request.url(),
                                   "The redirect from https to plain http (" + chosen->url() + ") was refused");
            return false;
          }
        }
        next = std::move(*chosen);
        return false;
      }
    }
  }

  auto authenticate = headers.value("WWW-Authenticate");
  // After five credentials have been sent, a further 401 is delivered as an ordinary response.
  if (status == 401 && authenticate && startsWithNoCase(*authenticate, "Basic") && authFailures < kMaxLoginAttempts) {
    const UrlParts parts = partsOf(request.url());
    URLProtectionSpace space;
    space.host = parts.host;
    space.port = parts.port;
    space.protocol = parts.scheme;
    space.authenticationMethod = kURLAuthenticationMethodHTTPBasic;
    if (size_t realm = authenticate->find("realm=\""); realm != std::string::npos) {
      // The marker is 7 characters long. In 'Basic realm="Shop"' it is found at 6 and the closing
      // quote at 17, so 17 - 6 - 7 = 4 characters from 13 give "Shop". Without a closing quote the
      // rest of the field is taken.
      size_t end = authenticate->find('"', realm + 7);
      space.realm = authenticate->substr(realm + 7, end == std::string::npos ? std::string::npos : end - realm - 7);
    }
    URLAuthenticationChallenge challenge(space, authFailures, response);
    delegate->willSendRequestForAuthenticationChallenge(*connection, challenge);
    if (detached()) return false;
    switch (challenge.disposition()) {
      case URLAuthenticationChallenge::Disposition::UseCredential:
        // A credential without a user name, such as one from forTrust, is no login; the 401 is
        // then delivered as it stands.
        if (challenge.credential() && !challenge.credential()->user().empty()) {
          credential = challenge.credential();
          ++authFailures;
          retryWithCredential = true;
          return false;
        }
        break;
      case URLAuthenticationChallenge::Disposition::ContinueWithoutCredential:
        break;
      default:
        failure = makeURLError(kURLErrorUserCancelledAuthentication, request.url(), "The login was cancelled");
        return false;
    }
  }

  responseDelivered = true;
  delegate->didReceiveResponse(*connection, response);
  if (detached()) return false;
  // A reply that says at once it is larger than the ceiling ends here. The
  // length of a reply to HEAD, a 204 or a 304 names a body that never comes.
  const int64_t announced = response.expectedContentLength();
  // A negative length means none was announced; the ceiling is then kept by admitsBody, chunk by
  // chunk.
  if (request.httpMethod() == "HEAD" || status == 204 || status == 304 || announced < 0) return true;
  return withinCeiling(static_cast<uint64_t>(announced));
}

// Counts a chunk only if it fits. With a ceiling of 100 and 90 received, 10 more bytes pass, while
// 11 are refused before the delegate sees them.
bool URLConnection::Transfer::admitsBody(uint64_t more) {
  // What came plus this chunk, saturating rather than wrapping.
  const uint64_t total = bodyReceived > UINT64_MAX - more ? UINT64_MAX : bodyReceived + more;
  if (!withinCeiling(total)) return false;
  bodyReceived = total;
  return true;
}

// A length equal to the ceiling passes, and no ceiling admits everything. On refusal failure is
// already set, so callers only have to stop the exchange.
bool URLConnection::Transfer::withinCeiling(uint64_t bodyLength) {
  const std::optional<uint64_t> ceiling = connection->maximumBodyLength();
  if (!ceiling || bodyLength <= *ceiling) return true;
  failure = makeURLError(kURLErrorDataLengthExceedsMaximum, request.url(),
                         "The reply is larger than the " + std::to_string(*ceiling) + " bytes its reader takes");
  return false;
}

// Takes in a new transfer, or one that finish sends round again. A transfer cancelled while it was
// queued is freed here without a word to the delegate.
void URLLoadingThread::Loop::add(URLConnection::Transfer* transfer) {
  transfer->pendingAdd = false;
  if (transfer->detached()) {
    delete transfer;
    return;
  }
  // Checked on every pass, since the delegate may have put a new method or new fields into a
  // redirect's request.
  std::optional<Error> refused = malformedHeaderError(transfer->request);
  if (!refused) {
    transfer->configure();
    if (curl_multi_add_handle(multi, transfer->easy) != CURLM_OK) {
      refused = makeURLError(kURLErrorUnknown, transfer->request.url(), "The request could not be started");
    }
  }
  if (refused) {
    // What the report needs is taken out and the connection unlinked first, so the delegate may
    // destroy the connection during didFailWithError.
    URLConnection* connection = transfer->connection;
    URLConnectionDelegate* delegate = transfer->delegate;
    Error error = std::move(*refused);
    connection->transfer_ = nullptr;
    delete transfer;
    delegate->didFailWithError(*connection, error);
    return;
  }
  transfer->inMulti = true;
  live.insert(transfer);
  // A pause made before the handle joined was only noted in paused_; this passes it on to curl.
  if (transfer->connection->paused_) curl_easy_pause(transfer->easy, CURLPAUSE_ALL);
}

// Fails the loads past their deadline. Returns the milliseconds to the nearest remaining deadline,
// -1 if no deadline is running, or 0 after an expiry, as the delegates called may have changed the
// set of loads.
long URLLoadingThread::Loop::expireOverdue() {
  const auto now = std::chrono::steady_clock::now();
  // Collected first because finish erases from live, which would upset the loop over it.
  std::vector<URLConnection::Transfer*> overdue;
  long next = -1;
  for (URLConnection::Transfer* transfer : live) {
    // A paused load's clock stands still; setPaused moves the deadline on when it resumes.
    if (transfer->detached() || transfer->pausedAt) continue;
    if (transfer->deadlineAt <= now) {
      overdue.push_back(transfer);
      continue;
    }
    // Rounded up, so that 0.4 ms becomes 1 and not a wait of 0 that ends before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer->deadlineAt - now).count();
    if (next < 0 || left < next) next = static_cast<long>(left);
  }
  for (URLConnection::Transfer* transfer : overdue) {
    // An earlier one's delegate may have cancelled it meanwhile.
    if (!live.count(transfer) || transfer->detached()) continue;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", transfer->deadlineSeconds);
    transfer->failure = makeURLError(kURLErrorTimedOut, transfer->request.url(),
                                     std::string("The load took longer than its deadline of ") + seconds + " s");
    finish(transfer, CURLE_OPERATION_TIMEDOUT);
  }
  return overdue.empty() ? next : 0;
}

// Frees a cancelled transfer. It must not run inside a curl callback, so cancel posts it while
// performing is set.
void URLLoadingThread::Loop::discard(URLConnection::Transfer* transfer) {
  if (transfer->pendingAdd) return;  // the queued add frees it
  if (transfer->inMulti) {
    curl_multi_remove_handle(multi, transfer->easy);
    live.erase(transfer);
  }
  delete transfer;
}

// Ends one exchange, then either starts the next with the same Transfer or frees it and reports
// the outcome. Cancellation comes first, then a recorded failure, then a redirect or retry, and
// curl's result last.
void URLLoadingThread::Loop::finish(URLConnection::Transfer* transfer, CURLcode result) {
  curl_multi_remove_handle(multi, transfer->easy);
  transfer->inMulti = false;
  live.erase(transfer);
  if (transfer->detached()) {
    if (!transfer->discardQueued) delete transfer;  // else the queued discard frees it
    return;
  }
  // headersComplete stops the exchange through a short count, so curl reports a write error here
  // although nothing went wrong. This has to be looked at before result.
  if (!transfer->failure && (transfer->next || transfer->retryWithCredential)) {
    if (transfer->next) {
      if (++transfer->redirects > kMaxRedirects) {
        transfer->failure = makeURLError(kURLErrorHTTPTooManyRedirects, transfer->request.url(), "Too many redirects");
      } else {
        transfer->request = std::move(*transfer->next);
        // The login was given for the old request, so the new one starts without it and with its
        // attempts at 0; redirects goes on counting across the load.
        transfer->credential.reset();
        transfer->authFailures = 0;
      }
    }
    if (!transfer->failure) {
      // Checks and configures the transfer again but leaves deadlineAt alone, so all exchanges
      // share one deadline.
      add(transfer);
      return;
    }
  }
  URLConnection* connection = transfer->connection;
  URLConnectionDelegate* delegate = transfer->delegate;
  std::optional<Error> error = transfer->failure;
  if (!error && result != CURLE_OK) error = errorFor(result, transfer->request.url(), transfer->errorText);
  // With transfer_ cleared, a cancel() from the delegate's call or from the destructor finds
  // nothing to do.
  connection->transfer_ = nullptr;
  transfer->connection = nullptr;
  delete transfer;
  // The delegate may destroy the connection here; nothing of it is touched after.
  if (error) {
    delegate->didFailWithError(*connection, *error);
  } else {
    delegate->didFinishLoading(*connection);
  }
}

URLConnection::URLConnection(URLRequest request, URLConnectionDelegate* delegate, URLLoadingThread& thread)
    : original_(std::move(request)), delegate_(delegate), thread_(thread) {}

URLConnection::~URLConnection() { cancel(); }

// Works once per connection: the end of a load or a cancel clears transfer_ but not started_, so a
// later call does nothing.
void URLConnection::start() {
  if (transfer_ || started_) return;
  started_ = true;
  auto* transfer = new Transfer();
  transfer->loop = thread_.loop_.get();
  transfer->connection = this;
  transfer->delegate = delegate_;
  transfer->request = original_;
  transfer->deadlineSeconds = loadDeadline(original_, maximumBodyLength_);
  transfer->deadlineAt = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(transfer->deadlineSeconds));
  // A load paused before it starts must not use up its deadline.
  if (paused_) transfer->pausedAt = std::chrono::steady_clock::now();
  transfer_ = transfer;
  // On the loading thread outside curl's callbacks the transfer joins at
  // once; otherwise on the loop's next turn, as does a request that is
  // refused, so that its failure never reaches the delegate inside start().
  if (thread_.isCurrent() && !transfer->loop->performing && !malformedHeaderError(original_)) {
    transfer->loop->add(transfer);
    return;
  }
  // Set before posting, since add clears the flag and may run on the loading thread as soon as it
  // is queued.
  transfer->pendingAdd = true;
  transfer->loop->post([transfer] { transfer->loop->add(transfer); });
}

void URLConnection::setPaused(bool paused) {
  paused_ = paused;
  if (transfer_) {
    // Time spent paused is the caller's, not the load's.
    const auto now = std::chrono::steady_clock::now();
    // A repeated pause keeps the first one's start, or the time between them would count against
    // the load.
    if (paused && !transfer_->pausedAt) transfer_->pausedAt = now;
    if (!paused && transfer_->pausedAt) {
      // A deadline at second 100, paused at 40 and resumed at 55, moves to 115.
      transfer_->deadlineAt += now - *transfer_->pausedAt;
      transfer_->pausedAt.reset();
    }
  }
  if (transfer_ && transfer_->inMulti) curl_easy_pause(transfer_->easy, paused ? CURLPAUSE_ALL : CURLPAUSE_CONT);
}

// Unlinks both sides before anything is freed, so the detached() tests stop further delegate
// calls. The Transfer is then freed by the queued add, by a posted discard or at once, depending
// on where it stands.
void URLConnection::cancel() {
  Transfer* transfer = transfer_;
  if (!transfer) return;
  transfer_ = nullptr;
  transfer->connection = nullptr;
  URLLoadingThread::Loop* loop = transfer->loop;
  if (transfer->pendingAdd) return;  // the queued add sees it detached and frees it
  if (loop->performing) {
    // Tells finish that a discard is on its way; without it both would free the Transfer.
    transfer->discardQueued = true;
    loop->post([loop, transfer] { loop->discard(transfer); });
  } else {
    loop->discard(transfer);
  }
}

}  // namespace plat
