/*
 * Replaces the weakly held delegate before posting the change, so an observer calling delegate()
 * gets the new one.
 */
#include "analytics/zephra/ZephraTabBarController.h"

#include "foundation/NotificationCenter.h"

void ZephraTabBarController::setDelegate(std::weak_ptr<ZephraTabBarControllerDelegate> delegate) {
  delegate_ = std::move(delegate);
  plat::NotificationCenter::defaultCenter().post(kZephraTabBarControllerDelegateDidChangeNotification, this);
}
