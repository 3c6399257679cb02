/*
 * Shows an alert when a given operation finishes with an error. The call itself only registers an
 * observer for that operation's finished notification, so it has to be made before the operation
 * finishes. When the notification arrives, the texts are taken from the error's user info, or from
 * localized fallbacks, and the observer removes itself whether or not an alert was shown.
 */
#include "networking/NKOperationErrorAlert.h"

#include <any>

#include "foundation/Bundle.h"
#include "foundation/Error.h"
#include "foundation/NotificationCenter.h"
#include "networking/NKURLConnectionOperation.h"

namespace {

std::string localized(const char* key) {
  return plat::Bundle::mainBundle().localizedStringForKey(key, "", NKOperationErrorAlert::kStringTable);
}

// Fills the format's object and number places ("%@", "%ld", or their
// numbered forms "%1$@", "%2$ld") without handing a table's text to printf.
std::string fill(const std::string& format, const std::string& object, int64_t number) {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    // A percent sign at the very end is copied as it is, which keeps the look at the next
    // character in range.
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    size_t j = i + 1;
    // Steps over a position such as "2$". The digit is not used, since the kind of place alone
    // picks the argument. For "%2$ld" at 0, j goes from 1 to 3, "ld" matches there, and i ends at
    // 4, the last character used.
    if (j + 1 < format.size() && format[j] >= '1' && format[j] <= '9' && format[j + 1] == '$') j += 2;
    // j may equal the format's length here, as with "%1$"; compare() accepts that position and
    // finds no match.
    if (format.compare(j, 1, "@") == 0) {
      out += object;
      i = j;
    } else if (format.compare(j, 2, "ld") == 0) {
      out += std::to_string(number);
      i = j + 1;
    } else if (format.compare(j, 1, "%") == 0) {
      out += '%';
      i = j;
    } else {
      // Copies only the percent sign and leaves i alone, so the rest follows as plain text: "%d"
      // stays "%d".
      out += format[i];
    }
  }
  return out;
}

}  // namespace

// The description becomes the title only if a suggestion or a reason can serve as the message, the
// suggestion being preferred. Otherwise the title is the localized "Error" and the description is
// the message. With no description either, domain D and code 7 give "D Error: 7" in the
// untranslated format.
NKOperationErrorAlert::Texts NKOperationErrorAlert::textsForError(const plat::Error& error) {
  const plat::Value& info = error.userInfo();
  auto text = [&](const char* key) {
    const plat::Value& value = info[key];
    // A value of another type counts as missing.
    return value.isString() ? value.stringValue() : std::string();
  };
  const std::string description = text(plat::kErrorDescriptionKey);
  const std::string suggestion = text(plat::kErrorRecoverySuggestionKey);
  const std::string reason = text(plat::kErrorFailureReasonKey);
  if (!description.empty() && (!suggestion.empty() || !reason.empty())) {
    return {description, suggestion.empty() ? reason : suggestion};
  }
  return {localized("Error"),
          description.empty() ? fill(localized("%@ Error: %ld"), error.domain(), error.code()) : description};
}

void NKOperationErrorAlert::showAlertViewForRequestOperationWithErrorOnCompletion(
    const std::shared_ptr<NKURLConnectionOperation>& operation, plat::Alert::Completion answered) {
  showAlertViewForRequestOperationWithErrorOnCompletion(operation, std::move(answered), localized("Dismiss"), {});
}

void NKOperationErrorAlert::showAlertViewForRequestOperationWithErrorOnCompletion(
    const std::shared_ptr<NKURLConnectionOperation>& operation, plat::Alert::Completion answered,
    std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles) {
  if (!operation) return;
  // The alert gets at most one button besides cancel; further titles are dropped.
  if (otherButtonTitles.size() > 1) otherButtonTitles.resize(1);
  // Shared and created before registration, because the observer must hold its own token, whose
  // value is known only once registration has returned.
  auto token = std::make_shared<plat::NotificationCenter::Token>();
  *token = plat::NotificationCenter::defaultCenter().addObserverForName(
      NKOperationFinishedNotification, operation.get(),
      [token, answered = std::move(answered), cancel = std::move(cancelButtonTitle),
       others = std::move(otherButtonTitles)](const plat::Notification& notification) {
        const auto* finished = std::any_cast<std::shared_ptr<NKURLConnectionOperation>>(&notification.objects);
        if (finished && *finished) {
          // An operation that succeeded shows nothing but still reaches the removal below.
          if (std::optional<plat::Error> error = (*finished)->error()) {
            const Texts texts = textsForError(*error);
            plat::Alert::create(plat::Alert::Style::Alert, texts.title, texts.message, cancel, others, answered)
                ->show();
          }
        }
        // Ends the registration at the first finish, so one call leads to at most one alert.
        plat::NotificationCenter::defaultCenter().removeObserver(*token);
      });
}
