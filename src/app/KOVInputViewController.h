#pragma once
// The input page, pushed from the settings screen: the input devices, the
// chosen device's data sources (which microphone of it) and its channels,
// one of which feeds the tuner. The output page (isOutput) lists the
// session's output data sources in its first section instead and makes a
// tapped one the output.
//
// Three sections over a KOVDataSource: "<prefix> Devices", "Audio Source",
// "<prefix> Channels". They follow kEvAudioInputChanged. Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "app/settings/KOVSelectionPage.h"

class AGAudioController;

class KOVInputViewController final : public KOVSelectionPage {
 public:
  // `controller` is the audio controller whose input channel the page
  // chooses; null for the one the launch named (setDefaultController).
  explicit KOVInputViewController(bool isOutput, AGAudioController* controller = nullptr);

  // The sections, in order.
  static constexpr int64_t kDevicesSection = 0, kSourcesSection = 1, kChannelsSection = 2;

  // The audio controller of pages made without one: the launch names the
  // sound engine's. Until then (or without a launch) such a page has no
  // channel chosen, so row 0 is checked, and a channel tap chooses nothing.
  // Not owned; it must outlive the pages.
  static void setDefaultController(AGAudioController* controller);
  ~KOVInputViewController() override;

  bool isOutput() const { return isOutput_; }
  // "Output" on the output page, else "Input".
  std::string prefix() const { return isOutput_ ? "Output" : "Input"; }

  void viewDidLoad() override;
  // The devices again, then the sections below them; reloads the table.
  void audioInputChanged();
  // The current input's data sources, then its channels.
  void setAudioSource();
  // The channel names: the input data source's name split at "+" when that
  // gives one part per channel, else getCurrentChannels().
  void setInputChannel();
  // "<name> Channel <n>" per channel of the current input, or
  // "Channel <n>" for an unnamed one, counted from 1.
  static std::vector<std::string> getCurrentChannels();

 protected:
  void rowSelected(const plat::IndexPath& path) override;

 private:
  // Null when the page has none to choose for.
  AGAudioController* controller() const;
  void setRows(int64_t section, std::vector<std::any> rows);
  std::vector<std::any> deviceRows() const;

  bool isOutput_;
  AGAudioController* controller_;
};
