#pragma once
// The library's first-generation about screen, a complete alternative to
// the newer one and never opened by the program: the program's icon and
// name in a portrait and a landscape header (the screen fades between
// them), an event button, share buttons that show only where the system
// has share sheets (never here), the cross-promotion table and a bottom
// bar. It offers feedback and telling a friend by mail (else the help
// centre or the home page opens), the services' "no accounts" alerts in
// place of share sheets, an action sheet of the sharing choices, rating,
// the help pages and the event page, and logs a page view while it shows.
// The screen made last by kovAboutViewController is the current one until
// its dismissal completes. Main thread only.

#include <memory>
#include <string>

#include "ui/MailComposeViewController.h"
#include "ui/UIViewController.h"

namespace plat {
class UIButton;
class UIImageView;
class UILabel;
class UINavigationBar;
}  // namespace plat
class KOVADExchangerTabelView;

class KOVAboutViewController : public plat::UIViewController, public plat::MailComposeDelegate {
 public:
  static constexpr const char* kPageName = "AboutPage";
  static constexpr const char* kReadEvent = "AboutPage_Read";
  static constexpr int kRateAlertTag = 100;
  static constexpr const char* kEventPagePath = "/Library/Caches/config/event.html";

  static std::shared_ptr<KOVAboutViewController> kovAboutViewController();
  static KOVAboutViewController* currentKOVAboutViewController();

  // Where feedback and telling a friend go without mail: the help centre
  // (on BaseUtils' help-centre host unless set) and the maker's home page.
  static std::string helpCentreURL();
  static void setHelpCentreURL(std::string url);
  static std::string homePageURL();
  static void setHomePageURL(std::string url);

  KOVAboutViewController();
  ~KOVAboutViewController() override;

  bool shouldAutorotate() const override { return true; }
  unsigned supportedInterfaceOrientations() const override;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void willRotateToInterfaceOrientation(plat::InterfaceOrientation to, double duration) override;
  void didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) override;

  // Places the table and fades to the header of the root view's shape.
  void arrangeElements();
  // Reveal a pair of share buttons.
  void doTweetMeAni();
  void doWeiboMeAni();
  void doPlazaMeAni();

  // Actions.
  void closeAboutView();
  void doFeedback();
  void doSubs();
  void doRateme();
  void tellfriend();
  void tweetMe();
  void plazaMe();
  void weiboMe();
  void socialMe();
  void showEvent();

  // Callbacks.
  void mailComposeControllerDidFinish(plat::MailComposeViewController& controller,
                                      plat::MailComposeResult result) override;
  void alertView(int tag, int buttonIndex);
  // 0 mail, 1 Twitter, 2 Plaza, 3 Sina Weibo; the cancel button (4) does nothing.
  void actionSheet(int buttonIndex);

  // Outlets: null until the view is loaded.
  KOVADExchangerTabelView* viewTable() const { return viewTable_.get(); }
  plat::UIView* viewHead() const { return viewHead_.get(); }
  plat::UIView* viewHeadH() const { return viewHeadH_.get(); }
  plat::UIView* viewBottom() const { return viewBottom_.get(); }
  plat::UIButton* btnTweetMe() const { return btnTweetMe_.get(); }
  plat::UIButton* btnPlazaMe() const { return btnPlazaMe_.get(); }
  plat::UIButton* btnWeiboMe() const { return btnWeiboMe_.get(); }
  plat::UIButton* btnTweetMeH() const { return btnTweetMeH_.get(); }
  plat::UIButton* btnPlazaMeH() const { return btnPlazaMeH_.get(); }
  plat::UIButton* btnWeiboMeH() const { return btnWeiboMeH_.get(); }
  plat::UIButton* btnEvent() const { return btnEvent_.get(); }
  plat::UINavigationBar* nvTopBar() const { return nvTopBar_.get(); }
  plat::UIImageView* imgIcon() const { return imgIcon_.get(); }
  plat::UIImageView* imgIconH() const { return imgIconH_.get(); }
  plat::UILabel* lblAppName() const { return lblAppName_.get(); }
  plat::UILabel* lblAppNameH() const { return lblAppNameH_.get(); }
  // Kept for the opener; the screen never calls it.
  void* delegate() const { return delegate_; }
  void setDelegate(void* delegate) { delegate_ = delegate; }

 private:
  // A mail form with this screen as its delegate, presented over it.
  void presentMail(std::string subject, std::string body, std::vector<std::string> recipients);
  // Places the bars on the root view's edges (the layout's resizing).
  void fitBars();

  std::shared_ptr<KOVADExchangerTabelView> viewTable_;
  std::shared_ptr<plat::UIView> viewHead_, viewHeadH_, viewBottom_;
  std::shared_ptr<plat::UIButton> btnWeiboMe_, btnPlazaMe_, btnTweetMe_, btnTweetMeH_, btnPlazaMeH_, btnWeiboMeH_,
      btnEvent_, btnEventH_, btnClose_;
  std::shared_ptr<plat::UINavigationBar> nvTopBar_;
  std::shared_ptr<plat::UIImageView> imgIcon_, imgIconH_;
  std::shared_ptr<plat::UILabel> lblAppName_, lblAppNameH_;
  void* delegate_ = nullptr;
};
