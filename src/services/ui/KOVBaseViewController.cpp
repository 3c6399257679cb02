/*
 * Unregisters the controller while it is still whole, before the base class destructor runs.
 */
#include "services/ui/KOVBaseViewController.h"

#include "foundation/NotificationCenter.h"

KOVBaseViewController::~KOVBaseViewController() { plat::NotificationCenter::defaultCenter().removeObserver(this); }
