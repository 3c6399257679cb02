#pragma once
// The follow screen: links to the maker's Twitter and Plaza pages and an
// e-mail field that subscribes the address to the maker's mailing list.
// Sending shows a HUD ("Sending Request"); the outcome replaces its
// content and stays at least 3 s (a task on the HUD's thread waits on the
// one clock): "Done" with a check mark (status 200 and a reply that does
// not begin with the service's error object; the field is emptied), "Oops,
// Error Occurred." (any other reply) or "Request Failed" (no connection).
// While the address is edited the screen moves up out of the keyboard's
// way. Closing fades it out and ends the call in flight, so no reply
// reaches a closed screen. Shown by KOVFollow; nothing in the program opens
// it. Main thread only.

#include <memory>
#include <string>

#include "services/social/MaildrumKit.h"
#include "services/ui/HDProgressHUD.h"
#include "ui/UITextField.h"
#include "ui/UIViewController.h"

namespace plat {
class UIButton;
class UIImageView;
}  // namespace plat

class KOVFollowViewController : public plat::UIViewController,
                                public plat::UITextFieldDelegate,
                                public MaildrumKitDelegate,
                                public HDProgressHUDDelegate {
 public:
  // The maker's list and key, and its pages.
  static constexpr const char* kListId = "5f1e0c2b7a";
  static constexpr const char* kApiKey = "c5e8a1f04b79d2e6a3f0b8c1d47e9a25-us2";
  static constexpr const char* kTwitterPage = "https://twitter.com/zelvotuner";
  static constexpr const char* kPlazaPage = "https://m.plaza.invalid/zelvotuner";
  static constexpr const char* kMethod = "listSubscribe";
  static constexpr const char* kPageName = "FollowPage";
  // What the HUD says.
  static constexpr const char* kSending = "Sending Request";
  static constexpr const char* kDone = "Done";
  static constexpr const char* kServiceError = "Oops, Error Occurred.";
  static constexpr const char* kNetworkError = "Request Failed";
  static constexpr const char* kCheckmarkImage = "Checkmark-37.png";
  // A reply that begins so carries the service's error object.
  static constexpr const char* kErrorObjectPrefix = "{\"error\":";
  // How long a result shows at least, and the screen's moves.
  static constexpr double kResultSeconds = 3.0;
  static constexpr double kMoveSeconds = 0.3;
  static constexpr double kRestY = 240, kEditingY = 140;

  static std::shared_ptr<KOVFollowViewController> kovFollowViewController();
  KOVFollowViewController();
  ~KOVFollowViewController() override;

  // The parameters the screen subscribes an address with.
  static plat::Value subscribeParams(const std::string& email);

  // Actions.
  void follow();
  void linkToPlaza();
  void sendRequest();
  void exit();
  void textStartEdit() {}

  void viewTapped();
  void loadForPad();
  void letEmailBeSelected();
  void beginRemove();
  // The HUD's task: waits kResultSeconds on the one clock from `start`.
  static void myTask(uint64_t startTicks);
  void keyboardWillShow();
  void keyboardWillHide();

  // Outlets (null until the view is loaded).
  plat::UITextField* email() const { return email_.get(); }
  plat::UIView* viewCancel() const { return viewCancel_.get(); }
  plat::UIImageView* imgBG() const { return imgBG_.get(); }
  plat::UIButton* sendButton() const { return sendRequest_.get(); }
  plat::UIButton* btnClose() const { return btnClose_.get(); }
  plat::UIButton* btnTwitter() const { return btnTwitter_.get(); }
  plat::UIButton* btnPlaza() const { return btnPlaza_.get(); }
  HDProgressHUD* HUD() const { return HUD_.get(); }
  MaildrumKit* maildrumKit() const { return kit_.get(); }
  plat::CGPoint cpoint() const { return cpoint_; }
  plat::CGPoint cpointOffset() const { return cpointOffset_; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool shouldAutorotate() const override { return false; }
  unsigned supportedInterfaceOrientations() const override { return plat::kOrientationMaskPortrait; }

  void textFieldDidBeginEditing(plat::UITextField&) override;
  void textFieldDidEndEditing(plat::UITextField&) override;
  bool textFieldShouldReturn(plat::UITextField&) override;

  void mkRequestSucceeded(MaildrumKit& kit) override;
  void mkRequestFailedAndError(MaildrumKit& kit, const plat::Error& error) override;
  void hudWasHidden(HDProgressHUD& hud) override;

 private:
  void moveTo(double y);
  // The outcome in the HUD, for at least kResultSeconds.
  void showResult(std::shared_ptr<plat::UIView> customView, const char* label);

  std::shared_ptr<plat::UITextField> email_;
  std::shared_ptr<plat::UIView> viewCancel_;
  std::shared_ptr<plat::UIImageView> imgBG_;
  std::shared_ptr<plat::UIButton> sendRequest_, btnClose_, btnTwitter_, btnPlaza_;
  std::shared_ptr<HDProgressHUD> HUD_;
  std::unique_ptr<MaildrumKit> kit_;
  plat::CGPoint cpoint_, cpointOffset_;
};
