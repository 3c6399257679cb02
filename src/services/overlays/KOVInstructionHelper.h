#pragma once
// Live views under string keys, so that tutorial data can name a control
// and the spotlight can find where it stands on screen. The registry holds
// the views it is given until it is emptied. Main thread only.

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace plat {
class UIView;
}

class KOVInstructionHelper {
 public:
  // The one registry; it lives until the process ends.
  static KOVInstructionHelper& sharedHelper();

  // Stores the view under the key, in place of any earlier one; a null
  // view is ignored.
  void registerView(std::shared_ptr<plat::UIView> view, std::string key);
  void unregisterAllViews();
  // Null when nothing is stored under the key.
  std::shared_ptr<plat::UIView> viewForKey(std::string_view key) const;

 private:
  KOVInstructionHelper() = default;
  std::map<std::string, std::shared_ptr<plat::UIView>, std::less<>> data_;
};
