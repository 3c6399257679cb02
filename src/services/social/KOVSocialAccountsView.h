#pragma once
// A slide-up panel offering the accounts it is handed: "kUpdateAccount"
// (user info {"accounts": [account…]}) shows it with that list, its picker
// on the first row; "Follow" hides it and announces the account of the
// selected row with "kAccountSel" ({"account": account}); "Cancel" (or the
// dimmed background) hides it and announces nothing. The panel slides 260
// points over 0.2 s. It stores no choice. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Notification.h"
#include "foundation/Value.h"
#include "ui/UIPickerView.h"
#include "ui/UIView.h"

namespace plat {
class UIButton;
}

// A system account as the panel knows it: what kind it is and how it
// reads. In notifications it travels as {"type", "description"}.
struct KOVSocialAccount {
  std::string accountTypeIdentifier;
  std::string accountDescription;

  plat::Value toValue() const;
  // Nullopt unless a dictionary with a text "description".
  static std::optional<KOVSocialAccount> fromValue(const plat::Value& value);
  friend bool operator==(const KOVSocialAccount&, const KOVSocialAccount&) = default;
};

class KOVSocialAccountsView : public plat::UIView,
                              public plat::UIPickerViewDataSource,
                              public plat::UIPickerViewDelegate {
 public:
  static constexpr const char* kUpdateAccount = "kUpdateAccount";
  static constexpr const char* kAccountSel = "kAccountSel";
  static constexpr double kSlide = 260;
  static constexpr double kDuration = 0.2;

  // As the about panel's layout builds it: hidden, then awake.
  static std::shared_ptr<KOVSocialAccountsView> create(const plat::CGRect& frame);
  explicit KOVSocialAccountsView(const plat::CGRect& frame);
  ~KOVSocialAccountsView() override;

  // Starts observing "kUpdateAccount".
  void awakeFromNib();
  void showSelf(const plat::Notification& notification);
  void hideSelf();
  // Button actions.
  void closeSelf();
  void sendTweet();
  void reloadData();

  const std::vector<KOVSocialAccount>& arAccounts() const { return accounts_; }
  plat::UIPickerView& pkView() const { return *picker_; }
  plat::UIButton& btnBg() const { return *background_; }
  plat::UIView& viewSPicker() const { return *panel_; }
  plat::UIButton& btnClose() const { return *close_; }
  plat::UIButton& btnFollow() const { return *follow_; }

  int numberOfComponentsInPickerView(plat::UIPickerView&) override { return 1; }
  int numberOfRowsInComponent(plat::UIPickerView&, int) override { return int(accounts_.size()); }
  std::string titleForRow(plat::UIPickerView&, int row, int component) override;

 private:
  std::vector<KOVSocialAccount> accounts_;
  std::shared_ptr<plat::UIButton> background_;
  std::shared_ptr<plat::UIView> panel_;
  std::shared_ptr<plat::UIPickerView> picker_;
  std::shared_ptr<plat::UIButton> close_, follow_;
};
