/*
 * Stores what an app link carried and, for the legacy form, extracts it from the URL's query. The
 * one-argument constructor parses the URL itself, while the other two take values that
 * appCallFromURL has already read from JSON. Validity is not enforced on construction:
 * createFromURL checks it, and users of the other constructors must call isValid.
 */
#include "plaza/dialogs/PZAppLinkData.h"

#include <cstdio>

#include "plaza/core/PZUtility.h"

namespace {

// Empty pieces are kept, so "a,,b" gives "a", "" and "b", and an empty text gives one empty piece,
// never an empty list.
std::vector<std::string> splitAtCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

// Used for descriptions only: "a" and "b" become "(a, b)", and an empty list becomes "()".
std::string joined(const std::vector<std::string>& parts) {
  std::string text = "(";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) text += ", ";
    text += parts[i];
  }
  return text + ")";
}

}  // namespace

PZAppLinkData::PZAppLinkData(const std::string& url)
    : originalQueryParameters_(PZUtility::queryParamsDictionaryFromPZURL(url)), originalURL_(url) {
  // Refers to the member, which is already filled when the body runs. A parameter that is absent
  // leaves its field unset.
  const auto& params = originalQueryParameters_;
  if (auto it = params.find("target_url"); it != params.end()) targetURL_ = it->second;
  if (auto it = params.find("pz_action_ids"); it != params.end()) actionIDs_ = splitAtCommas(it->second);
  if (auto it = params.find("pz_action_types"); it != params.end()) actionTypes_ = splitAtCommas(it->second);
}

PZAppLinkData::PZAppLinkData(std::string url, std::optional<std::string> targetURL, Params originalParams,
                             std::optional<plat::Value::Dictionary> arguments)
    : targetURL_(std::move(targetURL)),
      originalQueryParameters_(std::move(originalParams)),
      originalURL_(std::move(url)),
      arguments_(std::move(arguments)) {}

PZAppLinkData::PZAppLinkData(std::string url, std::optional<std::string> targetURL, std::optional<std::string> ref,
                             std::optional<std::string> userAgent, std::optional<plat::Value::Dictionary> refererData,
                             Params originalParams)
    : targetURL_(std::move(targetURL)),
      ref_(std::move(ref)),
      userAgent_(std::move(userAgent)),
      refererData_(std::move(refererData)),
      originalQueryParameters_(std::move(originalParams)),
      originalURL_(std::move(url)) {}

std::optional<PZAppLinkData> PZAppLinkData::createFromURL(const std::string& url) {
  PZAppLinkData data(url);
  if (!data.isValid()) return std::nullopt;
  return data;
}

// Tests presence, not content: "pz_action_ids=" with nothing after it still counts. The user
// agent, referer data and arguments alone do not make a link valid.
bool PZAppLinkData::isValid() const { return targetURL_ || actionTypes_ || actionIDs_ || ref_; }

std::string PZAppLinkData::description() const {
  char head[64];
  std::snprintf(head, sizeof head, "<PZAppLinkData: %p", static_cast<const void*>(this));
  std::string text = head;
  if (targetURL_) text.append(", targetURL: ").append(*targetURL_);
  if (ref_) text.append("\n ref: ").append(*ref_);
  if (actionIDs_) text.append("\n actionIDs: ").append(joined(*actionIDs_));
  if (actionTypes_) text.append("\n actionTypes: ").append(joined(*actionTypes_));
  return text.append(">");
}
