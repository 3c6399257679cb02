/*
 * Wraps one platform timer whose callback owns the moved-in target, so nothing in it points at the
 * proxy; destruction invalidates the timer before releasing it.
 */
#include "interapp/LBWeakRetainingProxy.h"

#include "foundation/Timer.h"

LBWeakRetainingProxy::LBWeakRetainingProxy(double interval, bool repeats, std::function<void()> target)
    : timer_(plat::Timer::schedule(interval, repeats, [target = std::move(target)](plat::Timer&) { target(); })) {}

LBWeakRetainingProxy::~LBWeakRetainingProxy() { invalidate(); }

void LBWeakRetainingProxy::invalidate() { timer_->invalidate(); }

bool LBWeakRetainingProxy::isValid() const { return timer_->isValid(); }
