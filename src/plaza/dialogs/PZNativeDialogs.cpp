/*
 * Forwards share requests to the OS-integrated dialog of PZDialogs and returns its answer
 * unchanged. The three present overloads differ only in what they pass on, and each runs its
 * handler through handlerFromHandler first.
 */
#include "plaza/dialogs/PZNativeDialogs.h"

bool PZNativeDialogs::presentShareDialogModallyFrom(const std::shared_ptr<plat::UIViewController>& viewController,
                                                   const OptionalString& initialText, const plat::Image* image,
                                                   const OptionalString& url, Handler handler) {
  // The image pointer is passed on as it is, null included; nothing here keeps the image alive.
  return PZDialogs::presentOSIntegratedShareDialogModallyFrom(viewController, initialText, image, url,
                                                              handlerFromHandler(std::move(handler)));
}

bool PZNativeDialogs::presentShareDialogModallyFrom(const std::shared_ptr<plat::UIViewController>& viewController,
                                                   const OptionalString& initialText,
                                                   const std::vector<plat::Image>& images,
                                                   const std::vector<std::string>& urls, Handler handler) {
  return PZDialogs::presentOSIntegratedShareDialogModallyFrom(viewController, initialText, images, urls,
                                                              handlerFromHandler(std::move(handler)));
}

bool PZNativeDialogs::presentShareDialogModallyFrom(const std::shared_ptr<plat::UIViewController>& viewController,
                                                   const std::shared_ptr<PZSession>& session,
                                                   const OptionalString& initialText,
                                                   const std::vector<plat::Image>& images,
                                                   const std::vector<std::string>& urls, Handler handler) {
  // Only this overload names a session; the other two leave that choice to PZDialogs.
  return PZDialogs::presentOSIntegratedShareDialogModallyFrom(viewController, session, initialText, images, urls,
                                                              handlerFromHandler(std::move(handler)));
}

bool PZNativeDialogs::canPresentShareDialogWithSession(const std::shared_ptr<PZSession>& session) {
  return PZDialogs::canPresentOSIntegratedShareDialogWithSession(session);
}

PZNativeDialogs::Handler PZNativeDialogs::handlerFromHandler(Handler handler) {
  // An empty handler has to stay empty: wrapped in the lambda it would look callable, and calling
  // it would throw std::bad_function_call.
  if (!handler) return nullptr;
  // The handler is moved into the lambda, which then owns it, so it can run after the present call
  // has returned.
  return [handler = std::move(handler)](PZOSIntegratedShareDialogResult result, const std::optional<plat::Error>& error) {
    handler(result, error);
  };
}
