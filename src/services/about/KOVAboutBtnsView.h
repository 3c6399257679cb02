#pragma once
// The about screen's strip of buttons: share, follow, help, feedback, rate
// and, while the online parameters announce one, the event page. Share and
// follow open a sub-panel of items over the row. The row lies in one line
// in portrait and in two columns in landscape, its buttons sliding in one
// after another; on the tablet the buttons are larger.
//
// Following through a system account goes through the account picker
// ("kUpdateAccount" out, "kAccountSel" back), the social object's follow
// requests and a waiting HUD on the key window, then the "Done" HUD.
// Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/Notification.h"
#include "services/ui/HDProgressHUD.h"
#include "ui/MailComposeViewController.h"
#include "ui/UIView.h"

class KOVAboutBtnsView : public plat::UIView, public HDProgressHUDDelegate, public plat::MailComposeDelegate {
 public:
  static constexpr double kBtnSize = 54;
  // Main buttons, each a container of a button and its caption.
  static constexpr int kShareTag = 100, kFollowTag = 101, kHelpTag = 102, kFeedbackTag = 103, kRateTag = 104,
                       kEventTag = 105;
  static constexpr int kMainButtonCount = 6;
  // The event button's caption, inside its container.
  static constexpr int kEventCaptionTag = 11;
  // Share items: Twitter, Plaza, Weibo, mail, gift.
  static constexpr int kShareItemTag = 110, kShareItemCount = 5;
  // Follow items: Twitter, Plaza, Weibo.
  static constexpr int kFollowItemTag = 120, kFollowItemCount = 3;
  static constexpr int kRateAlertTag = 100;

  // The online parameters read for the event button.
  static constexpr const char* kEvBtnTitleParam = "dudiziEvBtnTitle";
  static constexpr const char* kEvNewParam = "dudiziEvNew";
  static constexpr const char* kEvLinkParam = "dudiziEvLink";
  // The delivered event page under the home directory.
  static constexpr const char* kEventFile = "Library/Caches/config/event.html";
  static constexpr const char* kDone = "Done";
  static constexpr const char* kCheckmarkImage = "Checkmark-37.png";

  // As the about screen's layout makes it: the buttons and sub-panels,
  // the account observer, then the awake step.
  static std::shared_ptr<KOVAboutBtnsView> create(const plat::CGRect& frame);
  // Only the view; no buttons, no observer.
  explicit KOVAboutBtnsView(const plat::CGRect& frame);
  ~KOVAboutBtnsView() override;

  // The gift item shows only below system 7.0; the tablet enlarges.
  void awakeFromNib();

  // Lays out for the shape: one row (portrait) or two columns.
  void forceUpdateBtns(bool portrait);
  // Every main button just outside the right (portrait) or left edge.
  void initConfigP();
  void initConfigL();
  void updateBtnsP();
  void updateBtnsL();
  // Places main buttons 100 … 100 + n − 1 in a row at once.
  void arrangeBtns(int n);
  // The tablet's larger buttons, for every container.
  void resizeBtns();
  static void resizeBtns(plat::UIView& container);

  // Actions.
  void doShowMoreShares();
  void doShownMoreFollows();
  void cancelSocial();
  void cancelFollow();
  void doShowFAQs();
  void doFeedbacks();
  void doRate();
  void doShowEvents();
  void tweetMe();
  void plazaMe();
  void weiboMe();
  void emailMe();
  void giftMe();
  void followTwitter();
  void followPlaza();
  void followWeibo();

  // Callbacks.
  void accountSelected(const plat::Notification& notification);
  void reloadTwitterSEL();
  void reloadWeiboSEL();
  void sucSEL();
  void failedSEL();
  void hideSocial();
  void hideFollow();
  // The rate alert's answer.
  void rateAlertClicked(int tag, int buttonIndex);
  void hudWasHidden(HDProgressHUD& hud) override;
  void mailComposeControllerDidFinish(plat::MailComposeViewController& controller,
                                      plat::MailComposeResult result) override;

  // The event page's address: the online link, else the delivered file.
  static std::string eventPageURL();
  // The store's gift page for the program, and the host it is on.
  static std::string giftURL();
  static void setGiftHost(std::string host);

  int currentBtnNum() const { return currentBtnNum_; }
  bool isSocialShowed() const { return isSocialShowed_; }
  bool isFollowShowed() const { return isFollowShowed_; }
  bool isPortrait() const { return isPortrait_; }
  plat::UIView* viewSocial() const { return viewSocial_.get(); }
  plat::UIView* viewFollow() const { return viewFollow_.get(); }
  plat::UIView* viewGift() const { return viewGift_.get(); }
  // The "Done" HUD while it shows.
  HDProgressHUD* doneHUD() const { return doneHUD_.get(); }
  // The main button container of the tag, or null.
  plat::UIView* mainButton(int tag);

  void layoutSubviews() override;

 private:
  void build();
  void updateBtns(bool portrait);
  void showSubPanel(plat::UIView& panel, int keptTag, int itemTag, int count);
  void hideSubPanel(plat::UIView& panel, int itemTag, int count, void (KOVAboutBtnsView::*done)());
  void fadeInMainButtons(plat::UIView& panel);
  void showWaitingHUD();

  int currentBtnNum_ = 5;
  bool isSocialShowed_ = false;
  bool isFollowShowed_ = false;
  bool isPortrait_ = true;
  std::shared_ptr<plat::UIView> viewSocial_, viewFollow_, viewGift_;
  std::shared_ptr<HDProgressHUD> doneHUD_;
};
