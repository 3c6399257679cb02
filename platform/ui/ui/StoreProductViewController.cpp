/*
 * Records the requested identifier, reports success before loadProduct returns, and tells a
 * delegate still alive when the sheet ends.
 */
#include "ui/StoreProductViewController.h"

namespace plat {

void StoreProductViewController::loadProduct(int64_t itemIdentifier, const std::function<void(bool)>& completion) {
  product_ = itemIdentifier;
  if (completion) completion(true);
}

void StoreProductViewController::finish() {
  if (auto delegate = delegate_.lock()) delegate->productViewControllerDidFinish(*this);
}

}  // namespace plat
