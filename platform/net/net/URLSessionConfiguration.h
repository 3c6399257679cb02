#pragma once
// How a URL session loads: its kind (default, ephemeral, or background with
// an identifier), the header fields added to every request and the longest
// wait for a request's progress.
//
// A background configuration is known by its identifier and is not archived
// itself (URLArchiving.h writes the others). Here a background session
// ends with the process like any other: its tasks are not handed on to a
// later run, and there is no cellular interface, so allowsCellularAccess is
// only carried.

#include <cstdint>
#include <optional>
#include <string>

#include "net/HTTPHeaders.h"
#include "net/URLConnection.h"

namespace plat {

class URLSessionConfiguration {
 public:
  enum class Kind { Default, Ephemeral, Background };

  static URLSessionConfiguration defaultSessionConfiguration() { return URLSessionConfiguration(Kind::Default); }
  static URLSessionConfiguration ephemeralSessionConfiguration() { return URLSessionConfiguration(Kind::Ephemeral); }
  static URLSessionConfiguration backgroundSessionConfiguration(std::string identifier) {
    URLSessionConfiguration configuration(Kind::Background);
    configuration.identifier_ = std::move(identifier);
    return configuration;
  }

  Kind kind() const { return kind_; }
  // Set for a background configuration only.
  const std::optional<std::string>& identifier() const { return identifier_; }
  // Whether the configuration itself can be archived (all but background ones).
  bool supportsArchiving() const { return kind_ != Kind::Background; }

  // Fields a request gets unless it sets them itself.
  HTTPHeaders HTTPAdditionalHeaders;
  // A request waits at most this long (or its own timeout, when shorter)
  // without progress.
  double timeoutIntervalForRequest = 60.0;
  bool allowsCellularAccess = true;
  // A data or upload task's reply passes through memory: one that announces
  // or sends more body bytes than this fails with
  // kURLErrorDataLengthExceedsMaximum. Downloads, written to a file, are
  // not bound by it.
  uint64_t maximumDataTaskBodyLength = kDefaultReplyCeiling;

  friend bool operator==(const URLSessionConfiguration&, const URLSessionConfiguration&) = default;

 private:
  explicit URLSessionConfiguration(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<std::string> identifier_;
};

}  // namespace plat
