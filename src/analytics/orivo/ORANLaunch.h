#pragma once
// The launch record: the base keys only.

#include "orivo/ORANBaseEvent.h"

class ORANLaunch : public ORANBaseEvent {
 public:
  ORANLaunch() : ORANBaseEvent("launch") {}
};
