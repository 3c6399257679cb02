#pragma once
// Reports an operation's error in an alert once it finishes: at the first
// finished notification of the operation (a pause counts), an alert shows
// when the operation then has an error; either way the watch ends there.
// Texts come from the main bundle's "NKNetworking" string table, whose
// keys show as they are where it has no entry. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "ui/Alert.h"

class NKURLConnectionOperation;
namespace plat {
class Error;
}

class NKOperationErrorAlert {
 public:
  inline static constexpr const char* kStringTable = "NKNetworking";

  struct Texts {
    std::string title;
    std::string message;
  };
  // The description as title and the recovery suggestion (else the failure
  // reason) as message when the error has a description and one of those;
  // else "Error" and the description, or "%@ Error: %ld" with the domain
  // and code when it has none.
  static Texts textsForError(const plat::Error& error);

  // The cancel button is "Dismiss"; `answered` hears the button chosen.
  static void showAlertViewForRequestOperationWithErrorOnCompletion(
      const std::shared_ptr<NKURLConnectionOperation>& operation, plat::Alert::Completion answered);
  // Only the first of `otherButtonTitles` is shown.
  static void showAlertViewForRequestOperationWithErrorOnCompletion(
      const std::shared_ptr<NKURLConnectionOperation>& operation, plat::Alert::Completion answered,
      std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles);
};
