#pragma once
// PZNativeDialogs: the older facade over the OS-integrated share dialog of
// PZDialogs, which has no share sheet to show here.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plaza/dialogs/PZDialogs.h"

class PZNativeDialogs {
 public:
  using OptionalString = std::optional<std::string>;
  using Handler = PZDialogs::ShareDialogHandler;

  PZNativeDialogs() = delete;

  static bool presentShareDialogModallyFrom(const std::shared_ptr<plat::UIViewController>& viewController,
                                            const OptionalString& initialText, const plat::Image* image,
                                            const OptionalString& url, Handler handler);
  static bool presentShareDialogModallyFrom(const std::shared_ptr<plat::UIViewController>& viewController,
                                            const OptionalString& initialText, const std::vector<plat::Image>& images,
                                            const std::vector<std::string>& urls, Handler handler);
  static bool presentShareDialogModallyFrom(const std::shared_ptr<plat::UIViewController>& viewController,
                                            const std::shared_ptr<PZSession>& session,
                                            const OptionalString& initialText, const std::vector<plat::Image>& images,
                                            const std::vector<std::string>& urls, Handler handler);
  static bool canPresentShareDialogWithSession(const std::shared_ptr<PZSession>& session);

 private:
  // None stays none; otherwise a handler passing result and error on.
  static Handler handlerFromHandler(Handler handler);
};
