#pragma once
// The store's product sheet: shows one product, named by its store
// identifier. There is no store here, so the sheet keeps the identifier it
// was asked to load until whoever shows it (a test, a window) finishes it.

#include <cstdint>
#include <functional>
#include <memory>

#include "ui/UIViewController.h"

namespace plat {

class StoreProductViewController;

class StoreProductDelegate {
 public:
  virtual ~StoreProductDelegate() = default;
  virtual void productViewControllerDidFinish(StoreProductViewController& controller) = 0;
};

class StoreProductViewController : public UIViewController {
 public:
  // Keeps the identifier; the completion hears at once whether it loaded
  // (always, as far as the sheet can tell).
  void loadProduct(int64_t itemIdentifier, const std::function<void(bool loaded)>& completion = {});
  // 0 until a product was loaded.
  int64_t productIdentifier() const { return product_; }

  // Not owned: a delegate gone before the sheet finishes hears nothing.
  void setDelegate(std::weak_ptr<StoreProductDelegate> delegate) { delegate_ = std::move(delegate); }
  // The user is done with the sheet.
  void finish();

 private:
  int64_t product_ = 0;
  std::weak_ptr<StoreProductDelegate> delegate_;
};

}  // namespace plat
