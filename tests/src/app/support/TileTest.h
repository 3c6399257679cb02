#pragma once
// A tuner whose readings a test sets, and a fixture for the tuning tiles
// that reach it through the settings model.

#include "AppTest.h"
#include "app/KOVSettings.h"
#include "app/KOVTunerReadings.h"
#include "tuner/TuningRST.h"

// Readings fixed but for what a test changes: an input at `power` dB, a
// spread of `variance` against a threshold of 24 (above it: stable), and
// `published` as the last result.
struct FakeReadings final : KOVTunerReadings {
  explicit FakeReadings(float power = -20) : power(power) {}
  float averagePower() const override { return power; }
  float resultVariance() const override { return variance; }
  float resultVarianceThreshold() const override { return 24; }
  TuningRST result() const override { return published; }

  float power;
  float variance = 100;
  TuningRST published;
};

// A tile's test on the virtual clock: the settings model reads `readings`,
// stores nothing of its own accord but the display switches as a first
// start stores them (on: the tiles show frequency and cents), and the tile
// settles for five seconds before the readings go.
class TileTest : public AppViewTest {
 protected:
  TileTest() { settleSeconds = 5; }
  void SetUp() override {
    AppViewTest::SetUp();
    KOVSettings::defaultSettings().setTunerReadings(&readings);
    KOVSettings::defaultSettings().setUpdateAwayls(false);
    KOVSettings::defaultSettings().setShowFreq(true);
    KOVSettings::defaultSettings().setShowCent(true);
  }
  void afterSettling() override { KOVSettings::defaultSettings().setTunerReadings(nullptr); }

  FakeReadings readings;
};
