#include "analytics/zephra/Zephra.h"

#include "foundation/SystemLog.h"

void Zephra::logAllPageViews(plat::UINavigationController&) {
  plat::systemLog("Zephra: usage reporting is off; page views of this navigation controller are not counted");
}
