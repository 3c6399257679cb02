#include "tuner/KOVTunerSettings.h"

#include <algorithm>

#include "tuner/KOVTempGenerator.h"

KOVTunerSettings& KOVTunerSettings::sharedTunerSettings() {
  static KOVTunerSettings* const shared = new KOVTunerSettings(KOVTempGenerator::sharedGenerator());
  return *shared;
}

KOVTunerSettings::KOVTunerSettings(KOVTempGenerator& generator) : generator_(generator) {
  plat::Value::Array zeros(12, plat::Value(0));
  plat::Value::Dictionary record;
  record.emplace("Name", plat::Value("12TET"));
  record.emplace("Temp", plat::Value(std::move(zeros)));
  temperament_ = plat::Value(std::move(record));
  updateTemperament(temperament_);
  rebuild();
}

void KOVTunerSettings::setA4(float a4) {
  if (a4 == a4_.get()) return;
  a4_.set(a4);
  rebuild();
}

void KOVTunerSettings::setTransposition(int32_t semitones) {
  if (semitones == transposition_) return;
  transposition_ = semitones;
  rebuild();
}

void KOVTunerSettings::setTemperament(const plat::Value& record) {
  if (record == temperament_) return;
  updateTemperament(record);
  temperament_ = record;
  rebuild();
}

const float* KOVTunerSettings::updateTemperament(const plat::Value& record) {
  const plat::Value& cents = record["Temp"];
  const size_t n = std::min<size_t>(cents.isArray() ? cents.size() : 0, temp_.size());
  for (size_t i = 0; i < n; ++i) temp_[i] = static_cast<float>(cents[i].realValue());
  return temp_.data();
}

plat::ObserverList::Token KOVTunerSettings::observeFreqMap(std::function<void()> rebuilt) {
  return mapObservers_.add([rebuilt = std::move(rebuilt)](const void*, const void*) { rebuilt(); }, {});
}

void KOVTunerSettings::rebuild() {
  freqMap_ = generator_.getFreqMapWithCalib(KOVTempGenerator::truncatedA4(a4_.get()), temp_.data(), transposition_);
  plat::ObserverList::notifyAfter(mapObservers_.snapshot(), freqMap_, freqMap_);
}
