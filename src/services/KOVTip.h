#pragma once
// Rating tips. A tip is an alert with a cancel and an "other" button; each
// button may lead to a further tip and then run a block. showRateTip, which
// the program calls on every activation, shows the chain "do you love this
// update?" → rate us / tell us what is wrong, once the program has gone to
// the background often enough, and once per major version.
//
// The use count ("startTimes") grows by one per background entry from the
// first tip made in the process on. One observer counts for all tips, so
// the count does not grow faster with every tip made (the rating chain
// makes three, each mail warning one more). Main thread only.

#include <functional>
#include <memory>
#include <string>

namespace plat {
class UIViewController;
}  // namespace plat

class KOVTip : public std::enable_shared_from_this<KOVTip> {
 public:
  using Block = std::function<void()>;

  // User defaults.
  static constexpr const char* kStartTimesKey = "startTimes";
  static constexpr const char* kDoNotShowTipAgainKey = "doNotShowTipAgain";
  // The online parameter with the use count at which the chain is due.
  static constexpr const char* kTimesToShowTipParam = "TimesToShowTip";
  static constexpr int kDefaultTimesToShowTip = 20;

  // A tip with the buttons "Cancel" and "OK" and no texts.
  static std::shared_ptr<KOVTip> create();
  static std::shared_ptr<KOVTip> create(std::string title, std::string message);

  // Shows the rating chain when it is due; follow-up screens go over the
  // controller, else the root controller.
  static void showRateTip(plat::UIViewController* controller);
  // The chain's first tip; null before the first showRateTip.
  static const std::shared_ptr<KOVTip>& rootTip();
  // The use count at which the chain is due: the online parameter read as
  // a decimal number (its integer part), 20 when absent, empty or not a
  // number; negative means never.
  static int timesToShowTip();
  // One more use: "startTimes" + 1.
  static void applicationDidEnterBackground();

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const std::string& message() const { return message_; }
  void setMessage(std::string message) { message_ = std::move(message); }
  // An empty title leaves the button out.
  const std::string& cancelButtonTitle() const { return cancelButtonTitle_; }
  void setCancelButtonTitle(std::string title) { cancelButtonTitle_ = std::move(title); }
  const std::string& otherButtonTitle() const { return otherButtonTitle_; }
  void setOtherButtonTitle(std::string title) { otherButtonTitle_ = std::move(title); }
  const std::shared_ptr<KOVTip>& cancelTip() const { return cancelTip_; }
  void setCancelTip(std::shared_ptr<KOVTip> tip) { cancelTip_ = std::move(tip); }
  const std::shared_ptr<KOVTip>& otherTip() const { return otherTip_; }
  void setOtherTip(std::shared_ptr<KOVTip> tip) { otherTip_ = std::move(tip); }
  void setCancelBlock(Block block) { cancelBlock_ = std::move(block); }
  void setOtherBlock(Block block) { otherBlock_ = std::move(block); }
  // Adds a third button, "Learn More", which opens the what's-new page.
  bool showWhatsNew() const { return showWhatsNew_; }
  void setShowWhatsNew(bool show) { showWhatsNew_ = show; }
  // Where follow-up screens go; not owned (a controller gone is none).
  plat::UIViewController* parent() const;
  void setParent(plat::UIViewController* parent);

  // The alert, its texts through the main bundle's table.
  void show();
  // Index 0: the cancel tip, then the cancel block. Index 1 with an other
  // button: the other tip, then the other block. Any other index, and 1
  // without an other button ("Learn More" then): the what's-new page.
  void alertViewClickedButtonAtIndex(int index);

 private:
  KOVTip() = default;

  std::string title_, message_;
  std::string cancelButtonTitle_ = "Cancel", otherButtonTitle_ = "OK";
  std::shared_ptr<KOVTip> cancelTip_, otherTip_;
  Block cancelBlock_, otherBlock_;
  bool showWhatsNew_ = false;
  std::weak_ptr<plat::UIViewController> parent_;
};
