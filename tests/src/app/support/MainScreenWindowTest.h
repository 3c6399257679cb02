#pragma once
// The main screen in a real 320 x 480 window on a private X display, for the
// tests that click through it as a user does.

#include <functional>
#include <memory>
#include <string>

#include "AppTest.h"
#include "app/ViewController.h"
#include "app/displays/KOVWaveGenerator.h"
#include "tuner/KOVTempGenerator.h"
#include "tuner/KOVTunerSettings.h"

namespace apptest {
struct ShownWindow;
}

class MainScreenWindowTest : public AppTest {
 protected:
  // Shows the screen in a window titled `title` (the test is skipped without
  // a display) and runs `body` once its intro is over: a tile is up and
  // nothing animates. The screen's monitor stops after.
  void onTheMainScreen(const std::string& title, const std::function<void(apptest::ShownWindow&)>& body);

  KOVTempGenerator generator;
  KOVTunerSettings tuning{generator};
  KOVWaveGenerator tone;
  std::shared_ptr<ViewController> screen = std::make_shared<ViewController>(tuning, tone);
};
