#pragma once
// The tuner's concert pitch, temperament and transposition, and the
// frequency map built from them. One shared instance; main thread only.
//
// The settings own the map: each setter rebuilds it when its value really
// changes, and observers of the map (the reference tone) hear of every
// rebuild. The settings model tells these settings of every change the user
// makes, so what they hold is always what the user chose last. The map is
// the generator's one table, rebuilt in place, so a pointer taken earlier
// sees the new values.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "foundation/Observable.h"
#include "foundation/ObserverList.h"
#include "foundation/Value.h"

class KOVTempGenerator;

class KOVTunerSettings {
 public:
  // The settings of the process, created once; built on the shared generator.
  static KOVTunerSettings& sharedTunerSettings();

  // A4 440, equal temperament ("12TET"), no transposition, and the map for them.
  explicit KOVTunerSettings(KOVTempGenerator& generator);
  KOVTunerSettings(const KOVTunerSettings&) = delete;
  KOVTunerSettings& operator=(const KOVTunerSettings&) = delete;

  // Hz. Observers (the sound engine) hear of every stored change.
  float a4() const { return a4_.get(); }
  void setA4(float a4);
  plat::Observable<float>& a4Property() { return a4_; }

  // Semitones.
  int32_t transposition() const { return transposition_; }
  void setTransposition(int32_t semitones);

  // The most a temperament may move a note, in cents either way: what the
  // temperament editor lets the user type.
  static constexpr double kMaxOffsetCents = 100;
  // The record's twelve offsets, C to B, when its "Temp" holds exactly
  // twelve numbers within kMaxOffsetCents either way; otherwise nullopt and,
  // with `fault`, what is wrong, as a clause ("its offset for C is nan, ...").
  // A table file is edited by hand as well as by the editor: an offset of
  // nan or 1e308 would leave the map without a single note.
  static std::optional<std::array<float, 12>> offsetsOf(const plat::Value& record, std::string* fault = nullptr);

  // The record {"Name", "Temp": 12 cent offsets, C to B}. A record whose
  // offsets cannot be used (offsetsOf) is kept as the temperament but tunes
  // in equal temperament; the settings model says so.
  const plat::Value& temperament() const { return temperament_; }
  void setTemperament(const plat::Value& record);
  // Copies the record's "Temp" numbers (at most 12; a missing one keeps its
  // offset) into the offsets and returns them.
  const float* updateTemperament(const plat::Value& record);
  const std::array<float, 12>& temp() const { return temp_; }

  // The map the tuner loop resolves against.
  const float* freqMap() const { return freqMap_; }
  void setFreqMap(const float* map) { freqMap_ = map; }
  // `rebuilt` runs after every rebuild of the map, until removed.
  plat::ObserverList::Token observeFreqMap(std::function<void()> rebuilt);
  void removeFreqMapObserver(plat::ObserverList::Token token) { mapObservers_.remove(token); }

 private:
  void rebuild();

  KOVTempGenerator& generator_;
  plat::Observable<float> a4_{440.0f};
  int32_t transposition_ = 0;
  plat::Value temperament_;
  std::array<float, 12> temp_{};
  const float* freqMap_ = nullptr;
  plat::ObserverList mapObservers_;
};
