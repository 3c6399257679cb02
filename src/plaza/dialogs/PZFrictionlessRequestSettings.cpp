/*
 * Keeps the list of recipients who need no request dialog and matches IDs against it as text. A
 * reload starts a request with this object as its delegate and holds it as the active one; the
 * reply is parsed into a new list that replaces the old. Every path that replaces or drops the
 * active request goes through setActiveRequest, which detaches the old one so that it can't report
 * here later.
 */
#include "plaza/dialogs/PZFrictionlessRequestSettings.h"

#include <algorithm>
#include <utility>

#include "foundation/Exception.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/Plaza.h"

namespace {

// The result is a view into the argument and lives no longer than its text. Text of blanks alone
// gives an empty view.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t";
  const size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// The class a recipient of another kind would have arrived as.
const char* className(const plat::Value& value) {
  switch (value.type()) {
    case plat::Value::Type::Null:
      return "NSNull";
    case plat::Value::Type::Data:
      return "NSData";
    case plat::Value::Type::Date:
      return "NSDate";
    case plat::Value::Type::Array:
      return "NSArray";
    case plat::Value::Type::Dictionary:
      return "NSDictionary";
    case plat::Value::Type::String:
      return "NSString";
    default:
      return "NSNumber";
  }
}

}  // namespace

// The request may be shared and outlive this object, so its delegate must be cleared before the
// object goes.
PZFrictionlessRequestSettings::~PZFrictionlessRequestSettings() { setActiveRequest(nullptr); }

void PZFrictionlessRequestSettings::setActiveRequest(std::shared_ptr<PZRequest> request) {
  // Without this check, setting the held request again would clear the delegate it still needs.
  if (request == activeRequest_) return;
  if (activeRequest_) activeRequest_->setDelegate(nullptr);
  activeRequest_ = std::move(request);
}

void PZFrictionlessRequestSettings::enableWithPlaza(Plaza* plaza) {
  // A later call does nothing even if it brings the first facade; the list must then be loaded
  // with reloadRecipientCacheWithPlaza.
  if (enabled_) return;
  enabled_ = true;
  if (plaza) reloadRecipientCacheWithPlaza(*plaza);
}

void PZFrictionlessRequestSettings::reloadRecipientCacheWithPlaza(Plaza& plaza) {
  setActiveRequest(plaza.requestWithGraphPath(Plaza::kFormerRecipientsPath, this));
}

plat::Value::Array PZFrictionlessRequestSettings::recipientsFromParameter(const plat::Value& to) {
  if (to.isArray()) return to.arrayValue();
  if (!to.isString()) return {};
  const std::string& text = to.stringValue();
  // JSON is tried first, since splitting ["1","2"] at its comma would leave brackets and quotes in
  // the pieces.
  if (const std::optional<plat::Value> decoded = PZUtility::simpleJSONDecode(text); decoded && decoded->isArray()) {
    return decoded->arrayValue();
  }
  plat::Value::Array pieces;
  size_t start = 0;
  // The "<=" keeps the piece after a final comma: "1,2" gives "1" and "2", while "1," gives "1"
  // and an empty piece. Pieces keep their blanks, which are trimmed when matched.
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    pieces.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return pieces;
}

void PZFrictionlessRequestSettings::updateRecipientCacheWithRecipients(std::vector<std::string> recipients) {
  // Detaching the load under way keeps its late reply from overwriting this list.
  setActiveRequest(nullptr);
  allowedRecipients_ = std::move(recipients);
}

void PZFrictionlessRequestSettings::updateRecipientCacheWithRequestResult(const plat::Value& result) {
  setActiveRequest(nullptr);
  std::vector<std::string> recipients;
  if (const plat::Value* data = result.find("data"); data && data->isArray()) {
    for (const plat::Value& element : data->arrayValue()) {
      const plat::Value* id = element.find("recipient_id");
      if (!id) continue;
      // An ID that is neither text nor a number is skipped like a missing one.
      if (id->isString()) {
        recipients.push_back(id->stringValue());
      } else if (id->isNumber()) {
        recipients.push_back(PZUtility::stringPZIDFromObject(*id));
      }
    }
  }
  allowedRecipients_ = std::move(recipients);
}

bool PZFrictionlessRequestSettings::isFrictionlessEnabledForRecipient(std::string_view recipient) const {
  const std::string_view id = trimmed(recipient);
  // The comparison is textual, so "007" doesn't match "7".
  return std::find(allowedRecipients_.begin(), allowedRecipients_.end(), id) != allowedRecipients_.end();
}

bool PZFrictionlessRequestSettings::isFrictionlessEnabledForRecipients(const plat::Value::Array& recipients) const {
  for (const plat::Value& recipient : recipients) {
    // Elements are checked in order up to the first one not listed, so a wrong kind after that one
    // doesn't throw.
    if (!recipient.isString() && !recipient.isNumber()) {
      throw plat::Exception(plat::kInvalidArgumentException, "items in pzids must be NSString or NSNumber",
                            plat::Value::Dictionary{{"invalid class", className(recipient)}});
    }
    const std::string id = recipient.isString() ? recipient.stringValue() : PZUtility::stringPZIDFromObject(recipient);
    if (!isFrictionlessEnabledForRecipient(id)) return false;
  }
  return true;
}

void PZFrictionlessRequestSettings::requestDidLoad(PZRequest&, const plat::Value& result) {
  updateRecipientCacheWithRequestResult(result);
}

void PZFrictionlessRequestSettings::requestDidFailWithError(PZRequest&, const plat::Error&) {
  // The old list stays in use here, whereas a failed prefetch by the recipient cache empties it.
  setActiveRequest(nullptr);
}
