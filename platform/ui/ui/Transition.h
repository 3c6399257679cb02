#pragma once
// A cross-fade: what a view shows now fades into what it shows after the
// changes that follow, over a span on the run loop's clock.

#include "ui/UIView.h"

namespace plat {

// Lays a picture of the view as it shows now over it and fades that out
// over `duration` seconds, then takes it away. Changes made to the view
// meanwhile show through as the old look fades. Main thread only.
void crossFade(UIView& view, double duration);

}  // namespace plat
