#pragma once
// The alerts on screen, for the tests that read and answer them.

#include "ui/Alert.h"

namespace servicestest {

inline plat::AlertPresenter& alerts() { return plat::AlertPresenter::current(); }

}  // namespace servicestest
