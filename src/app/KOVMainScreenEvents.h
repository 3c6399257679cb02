#pragma once
// Names the main screen observes (object nil, posted on the main thread),
// besides those its views declare (kIsPlaying, kEvFinishAnimation,
// kTileSwitchChoosed, kShowTileSwitch, kTuningTileHided). Several are posted
// by no fixed code but by the data of the overlays and the promoted-app
// list, so their spelling is part of that data.

#include <array>

#include "services/overlays/KOVInstructionOverlay.h"  // kOpenInstructions, kCloseInstructions

inline constexpr const char* kOpenWhatsNew = "kOpenWhatsNew";
inline constexpr const char* kChangeTile = "kChangeTile";
inline constexpr const char* kOpenInfo = "kOpenInfo";
inline constexpr const char* kOpenSetting = "kOpenSetting";
inline constexpr const char* kCloseWhatsNew = "kCloseWhatsNew";
inline constexpr const char* kSwitchToTone = "kSwitchToTone";
inline constexpr const char* kSwitchBack = "kSwitchBack";
inline constexpr const char* kOpenFineTune = "kOpenFineTune";
inline constexpr const char* kOpenCoarseTune = "kOpenCoarseTune";
inline constexpr const char* kOpenFFTView = "kOpenFFTView";
inline constexpr const char* kOpenCurveView = "kOpenCurveView";
inline constexpr const char* kOpenAllUnits = "kOpenAllUnits";
inline constexpr const char* kCloseAllUnits = "kCloseAllUnits";
inline constexpr const char* kOpenSpectrogram = "kOpenSpectrogram";
inline constexpr const char* kOpenStrobe = "kOpenStrobe";
inline constexpr const char* kTuningReloadView = "kTuningReloadView";
// Also posted by a header that changed a stored choice in place.
inline constexpr const char* kSettingChanged = "kSettingChanged";

// The open notice of each tile, by tile index.
inline constexpr std::array<const char*, 6> kOpenTileEvents = {kOpenFineTune, kOpenCoarseTune, kOpenStrobe,
                                                               kOpenCurveView, kOpenFFTView, kOpenSpectrogram};
