/*
 * Builds and lays out the about screen in code. loadView creates the parts, viewDidLoad stacks and
 * sizes them for phone or tablet, and arrangeElements places them again for the view's current
 * shape. scrollViewDidScroll then shifts the header and the panel by the scroll offset, with tabH_
 * as the room both leave for the title bar. A static slot owns the screen from the factory call
 * until viewDidDisappear finds that nothing presents it any more.
 */
#include "services/about/KOVAboutViewController2.h"

#include "foundation/NotificationCenter.h"
#include "graphics/Image.h"
#include "services/BaseUtils.h"
#include "services/about/KOVAboutAppView.h"
#include "services/about/KOVAboutBtnsView.h"
#include "services/social/KOVSocialAccountsView.h"
#include "services/social/KOVSocialUtils.h"
#include "ui/NamedImage.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"
#include "ui/UINavigationController.h"
#include "ui/UIScreen.h"

namespace {

// The slot is a strong reference, so the screen stays alive even if its opener drops its own
// pointer.
std::shared_ptr<KOVAboutViewController2>& current() {
  static std::shared_ptr<KOVAboutViewController2> screen;
  return screen;
}

constexpr double kTitleBarHeight = 44;
// The header picture's left part holds its drawing; past it only the
// gradient runs, which stretches to any wider header.
constexpr double kHeaderDrawingWidth = 300;
// Shows below the picture when the header is taller than the picture drawn in it, as in landscape.
const plat::Color kHeaderBottom = plat::Color::rgb255(31, 31, 33);

void setY(plat::UIView& view, double y) {
  plat::CGRect f = view.frame();
  f.origin.y = y;
  view.setFrame(f);
}

}  // namespace

// A second call replaces the screen in the slot. The earlier one then leaves the slot alone when
// it goes, because viewDidDisappear compares pointers before clearing it.
std::shared_ptr<KOVAboutViewController2> KOVAboutViewController2::kovAboutViewController() {
  // Screens the library presents go over the about screen while one is open.
  static const bool lookupFilled = [] {
    // Registered once, yet the lambda looks up the slot on every call, so it finds whichever
    // screen is current at that moment, or null.
    KOVSocialUtils::setCurrentAboutScreenLookup(
        []() -> plat::UIViewController* { return currentKOVAboutViewController(); });
    return true;
  }();
  (void)lookupFilled;
  auto screen = std::make_shared<KOVAboutViewController2>();
  screen->setModalPresentationStyle(plat::ModalPresentationStyle::FormSheet);
  screen->setModalTransitionStyle(plat::ModalTransitionStyle::CoverVertical);
  current() = screen;
  return screen;
}

KOVAboutViewController2* KOVAboutViewController2::currentKOVAboutViewController() { return current().get(); }

KOVAboutViewController2::KOVAboutViewController2() : plat::UIViewController(kNibName) {}

// The scroll view holds a plain pointer to this screen and is shared, so it could outlive it;
// clearing the delegate stops callbacks into a destroyed object. It is null when the view was
// never loaded.
KOVAboutViewController2::~KOVAboutViewController2() {
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  if (scContainer_) scContainer_->setDelegate(nullptr);
}

bool KOVAboutViewController2::isFormSheet() const { return BaseUtils::isPad() && !doNotShowAsSheet_; }

double KOVAboutViewController2::panelHeight() const { return BaseUtils::isPad() ? kPadPanelHeight : kPanelHeight; }

void KOVAboutViewController2::loadView() {
  // What the layout holds before the code lays it out.
  const bool pad = BaseUtils::isPad();
  const plat::CGRect area = pad ? plat::CGRect{0, 0, kPadWidth, 620} : plat::UIScreen::mainScreen().bounds();
  auto root = std::make_shared<plat::UIView>(area);
  root->setBackgroundColor(plat::Color::rgb255(226, 228, 232));

  scContainer_ = std::make_shared<plat::UIScrollView>(area);
  // The panel and the header do not exist yet at this point, which is why scrollViewDidScroll
  // checks both before it does anything.
  scContainer_->setDelegate(this);
  root->addSubview(scContainer_);

  viewAppList_ = std::make_shared<KOVAboutAppView>();
  imgTitle_ = std::make_shared<plat::UIImageView>(plat::imageNamed("imgAboutMoreApps.png"));
  imgTitle_->setFrame({0, 20, pad ? kPadWidth : kPhoneWidth, 36});
  imgTitle_->setContentMode(plat::ContentMode::Center);
  viewAppList_->addSubview(imgTitle_);
  viewAppList_->setImgTitle(imgTitle_);

  viewHeaderBg_ = std::make_shared<plat::UIView>(plat::CGRect{0, 0, kPhoneWidth, kHeaderHeight});
  viewHeaderBg_->setClipsToBounds(true);
  viewHeaderBg_->setBackgroundColor(kHeaderBottom);
  imgHdView_ = std::make_shared<plat::UIImageView>(plat::CGRect{0, 0, kPhoneWidth, kHeaderHeight});
  viewHeaderBg_->addSubview(imgHdView_);

  viewBtns_ = KOVAboutBtnsView::create({0, kPanelY, kPhoneWidth, kPanelHeight});

  btnClose_ = std::make_shared<plat::UIButton>(plat::CGRect{area.width() - 44, 4, 40, 40});
  btnClose_->setImage(plat::imageNamed("btnAboutClose.png"));
  btnClose_->addTarget(
      this, [this](plat::UIControl&) { dismissSelf(); }, plat::kControlEventTouchUpInside);
  root->addSubview(btnClose_);

  nvTopBar_ = std::make_shared<plat::UINavigationBar>(plat::CGRect{0, 0, area.width(), kTitleBarHeight});
  barItem_ = std::make_unique<plat::UINavigationItem>();
  barItem_->setTitle("About");
  barItem_->setRightBarButtonItem(
      std::make_shared<plat::UIBarButtonItem>(plat::BarButtonSystemItem::Done, [this] { dismissSelf(); }));
  nvTopBar_->show(*barItem_, {}, {});
  // Stays hidden unless viewDidLoad finds a tablet form sheet, where Done takes the place of the
  // close button.
  nvTopBar_->setHidden(true);
  root->addSubview(nvTopBar_);

  // Added last so that the account picker covers the rest; viewDidLoad inserts the other parts
  // below it to keep it on top.
  viewAC_ = KOVSocialAccountsView::create(area);
  root->addSubview(viewAC_);
  setView(root);
}

void KOVAboutViewController2::viewDidLoad() {
  plat::UIView& root = *view();
  const bool pad = BaseUtils::isPad();
  if (pad && doNotShowAsSheet_) {
    // Without a sheet the 540-point layout is enlarged to fill the tablet: 540 * 1.42 = 766.8
    // points wide.
    root.setTransform(plat::CGAffineTransform::makeScale(kPadScale, kPadScale));
    BaseUtils::LoadForIPad(root);
  }
  viewAppList_->setFrame({0, kHeaderHeight, kPhoneWidth, 600});
  scContainer_->addSubview(viewAppList_);
  // Each insertion goes directly under the account picker, hence above the ones before it. The
  // order of these calls is therefore the stacking order: header, panel, close button, title bar.
  root.insertSubviewBelow(viewHeaderBg_, viewAC_.get());
  viewHeaderBg_->setFrame({0, 0, kPhoneWidth, kHeaderHeight});
  root.insertSubviewBelow(viewBtns_, viewAC_.get());
  viewBtns_->setFrame({0, kPanelY, kPhoneWidth, kPanelHeight});
  // The close button and the title bar lie over the header.
  root.insertSubviewBelow(btnClose_, viewAC_.get());
  root.insertSubviewBelow(nvTopBar_, viewAC_.get());
  if (doNotShowBtnClose_) btnClose_->setHidden(true);

  viewAppList_->initConfig();
  // Read only after initConfig, so that any resizing of the grid is counted in the content size.
  const double gridHeight = viewAppList_->frame().height();
  scContainer_->setContentSize({kPhoneWidth, gridHeight + kHeaderHeight + 100});

  // The unstretched picture is kept, because setHeaderPicture derives a new image from it at every
  // layout.
  headerPicture_ = plat::imageNamed("bgAboutHd.png");
  setHeaderPicture(kPhoneWidth, kHeaderHeight);
  // The texture at scale 2 is drawn at half its pixel size.
  const plat::Image texture = plat::imageNamed("bgAboutTexture.jpg");
  if (!texture.isNull()) root.layer().setBackgroundPattern(texture.withScale(2.0, plat::ImageOrientation::Up));

  // The tablet replaces the phone frames set above. On a sheet tabH_ is 44, so the panel runs from
  // 44 + 90 = 134 to 204, which is also the header's bottom edge (44 + 160).
  if (pad) {
    if (!doNotShowAsSheet_) {
      btnClose_->setHidden(true);
      nvTopBar_->setHidden(false);
      tabH_ = nvTopBar_->frame().height();
    } else {
      tabH_ = 0;
    }
    viewHeaderBg_->setFrame({0, tabH_, kPadWidth, kHeaderHeight});
    setHeaderPicture(kPadWidth, kHeaderHeight);
    viewBtns_->setFrame({0, tabH_ + kPadPanelY, kPadWidth, kPadPanelHeight});
    plat::CGRect f = scContainer_->frame();
    // The scroll area gives up the title bar's height: a 620-point sheet leaves it 576 points,
    // starting at 44.
    scContainer_->setFrame({f.minX(), f.minY() + tabH_, f.width(), f.height() - tabH_});
    scContainer_->setContentSize({scContainer_->contentSize().width, gridHeight + kHeaderHeight});
  }
}

void KOVAboutViewController2::viewWillAppear(bool animated) {
  plat::UIViewController::viewWillAppear(animated);
  viewAppList_->initConfig();
  // A form sheet keeps the frames from viewDidLoad; the other forms are laid out for the bounds
  // they have now.
  if (!isFormSheet()) arrangeElements();
  doAnimations();
}

void KOVAboutViewController2::viewDidAppear(bool animated) {
  plat::UIViewController::viewDidAppear(animated);
  if (BaseUtils::isPad()) BaseUtils::LoadForIPad(*view());
}

void KOVAboutViewController2::arrangeElements() {
  // Undoes the fade-out of willRotateToInterfaceOrientation; without it the three parts would stay
  // invisible after a phone rotates.
  plat::UIView::animateWithDuration(0.2, [&] {
    viewHeaderBg_->setAlpha(1);
    viewBtns_->setAlpha(1);
    viewAppList_->setAlpha(1);
  });
  const plat::CGSize size = view()->bounds().size;
  const double w = size.width, h = size.height;
  const double gridHeight = viewAppList_->frame().height();
  const bool pad = BaseUtils::isPad();
  // Landscape, with the grid in a right-hand column. On a tall phone with a 568 by 320 view the
  // column is 320 + 40 = 360 wide, the grid sits 20 points in from each side of it, and the header
  // gets the remaining 208 points.
  if (w > h) {
    double m = 0;
    viewAppList_->setFrame({0, 0, kPhoneWidth, gridHeight});
    if (BaseUtils::isTallPhone()) {
      viewAppList_->setFrame({20, 0, kPhoneWidth, gridHeight});
      m = 40;
    }
    const double gridWidth = viewAppList_->frame().width();
    const double column = gridWidth + m;
    scContainer_->setFrame({w - column, 0, column, h});
    plat::CGSize content = viewAppList_->bounds().size;
    // Extra room at the end lets the last row scroll clear of a tab bar.
    if (hasTabBar_) content.height += 50;
    scContainer_->setContentSize(content);
    viewHeaderBg_->setFrame({0, 0, w - column, h});
    setHeaderPicture(w - column, h);
    viewBtns_->setFrame({0, h - kLandscapePanelHeight, w - column, kLandscapePanelHeight});
  } else if (pad) {
    // This class itself calls the method only for screens that are not a form sheet, which gives 0
    // here; a direct call on a sheet gets the title bar's height.
    tabH_ = isFormSheet() ? nvTopBar_->frame().height() : 0;
    viewHeaderBg_->setFrame({0, tabH_, kPadWidth, kHeaderHeight});
    setHeaderPicture(kPadWidth, kHeaderHeight);
    viewBtns_->setFrame({0, tabH_ + kPadPanelY, kPadWidth, kPadPanelHeight});
    scContainer_->setContentSize({kPadWidth, gridHeight + kHeaderHeight + (hasTabBar_ ? 70 : 0)});
    scContainer_->setFrame({0, 0, w, h});
  } else {
    viewAppList_->setFrame({0, kHeaderHeight, kPhoneWidth, gridHeight});
    viewHeaderBg_->setFrame({0, 0, kPhoneWidth, kHeaderHeight});
    setHeaderPicture(kPhoneWidth, kHeaderHeight);
    viewBtns_->setFrame({0, kPanelY, kPhoneWidth, kPanelHeight});
    scContainer_->setContentSize({kPhoneWidth, gridHeight + kHeaderHeight + (hasTabBar_ ? 50 : 0)});
    scContainer_->setFrame({0, 0, w, h});
  }
  btnClose_->setFrame({w - 44, 4, 40, 40});
  // The portrait frames above assume an unscrolled grid. This call moves header and panel to the
  // real offset, so a layout in mid-scroll does not make them jump back.
  scrollViewDidScroll(*scContainer_);
}

void KOVAboutViewController2::setHeaderPicture(double width, double height) {
  if (width < height || headerPicture_.isNull()) {
    // A header taller than wide shows the whole picture across its top.
    imgHdView_->setImage(headerPicture_);
    // Keeps the 320 by 160 proportion: a header 208 wide gets a picture 104 high. A null picture
    // also ends up here and simply clears the image.
    imgHdView_->setFrame({0, 0, width, width * kHeaderHeight / kPhoneWidth});
    return;
  }
  // The left 300 points keep their size and the rest stretches, so a 540-point header fills its
  // last 240 points from the gradient.
  imgHdView_->setImage(headerPicture_.resizableImageWithCapInsets({0, kHeaderDrawingWidth, 0, 0}));
  imgHdView_->setFrame({0, 0, width, height});
}

void KOVAboutViewController2::doAnimations() {
  viewAppList_->forceUpdateApps();
  const plat::CGSize size = view()->bounds().size;
  viewBtns_->forceUpdateBtns(size.width <= size.height);
}

void KOVAboutViewController2::scrollViewDidScroll(plat::UIScrollView& scrollView) {
  if (!viewBtns_ || !viewHeaderBg_) return;
  const plat::CGSize size = view()->bounds().size;
  // In landscape the header and panel stand beside the grid and must not move with it.
  if (size.width >= size.height) return;
  const double y = scrollView.contentOffset().y;
  const double panel = viewBtns_->frame().height();
  // On the phone the limit is 160 - 54 = 106. At offset 60 the panel's top is at 46, and at 106 it
  // would be exactly 0, so docking joins on without a step. A negative offset pulls the panel down
  // along with the header.
  if (y < kHeaderHeight - panel) {
    setY(*viewBtns_, tabH_ + kHeaderHeight - panel - y);
  } else {
    // A fast scroll can pass the limit between two callbacks; the short animation closes the gap
    // that leaves.
    plat::UIView::animateWithDuration(0.1, [&] { setY(*viewBtns_, tabH_); });
  }
  setY(*viewHeaderBg_, tabH_ - y);
}

void KOVAboutViewController2::willRotateToInterfaceOrientation(plat::InterfaceOrientation to, double duration) {
  plat::UIViewController::willRotateToInterfaceOrientation(to, duration);
  if (BaseUtils::isPad()) return;
  plat::UIView::animateWithDuration(0.2, [&] {
    viewHeaderBg_->setAlpha(0);
    viewBtns_->setAlpha(0);
    viewAppList_->setAlpha(0);
  });
}

void KOVAboutViewController2::didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) {
  plat::UIViewController::didRotateFromInterfaceOrientation(from);
  if (BaseUtils::isPad()) {
    // A sheet keeps its layout when the tablet turns, so only the full-size form is arranged
    // again.
    if (doNotShowAsSheet_) arrangeElements();
    return;
  }
  arrangeElements();
  doAnimations();
}

void KOVAboutViewController2::dismissSelf() {
  // Posted before the dismissal starts, so observers still find this screen as the current one.
  plat::NotificationCenter::defaultCenter().post(kAboutViewClosed);
  // Nothing is left waiting for the screen: it keeps no delayed calls.
  dismissViewController(true);
}

// The screen also disappears when another one covers it, but then it still has a presenter and
// stays current. Clearing the slot may release the last reference, so nothing may use the object
// after that.
void KOVAboutViewController2::viewDidDisappear(bool animated) {
  plat::UIViewController::viewDidDisappear(animated);
  // Gone, however it was dismissed: the class lets go of it.
  if (!presentingViewController() && current().get() == this) current().reset();
}
