#pragma once
// The launch record: the base keys only.

#include "analytics/orivo/ORANBaseEvent.h"

class ORANLaunch : public ORANBaseEvent {
 public:
  ORANLaunch() : ORANBaseEvent("launch") {}
};
