/*
 * Holds the pitch, temperament and transposition, and has the generator rebuild the frequency map
 * when one of them changes. Each setter stores its value first and then calls rebuild, which reads
 * all three, keeps the map pointer and notifies the map's observers. Records pass through
 * offsetsOf before their offsets are used.
 */
#include "tuner/KOVTunerSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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
  // Has to come before rebuild, which reads temp_; updateTemperament itself leaves the map as it
  // is.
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

// Stops at the first offset that fails and names its pitch class, so fault describes one problem
// at a time.
std::optional<std::array<float, 12>> KOVTunerSettings::offsetsOf(const plat::Value& record, std::string* fault) {
  static constexpr const char* kPitchClasses[12] = {"C",       "C\u266f", "D",       "E\u266d", "E",       "F",
                                                    "F\u266f", "G",       "A\u266d", "A",       "B\u266d", "B"};
  const auto refuse = [fault](std::string why) -> std::optional<std::array<float, 12>> {
    if (fault != nullptr) *fault = std::move(why);
    return std::nullopt;
  };
  if (!record.isDictionary()) return refuse("it is not a temperament (a name and 12 cent offsets)");
  const plat::Value& temp = record["Temp"];
  if (!temp.isArray()) return refuse("it holds no list of cent offsets");
  if (temp.size() != 12) return refuse("it holds " + std::to_string(temp.size()) + " cent offsets, not 12");
  std::array<float, 12> cents{};
  for (size_t i = 0; i < 12; ++i) {
    const plat::Value& c = temp[i];
    const double v = c.realValue();
    // Text is refused even if it spells a number. The bounds are included, so 100 and -100 pass.
    if (c.isNumber() && std::isfinite(v) && std::fabs(v) <= kMaxOffsetCents) {
      cents[i] = static_cast<float>(v);
      continue;
    }
    char shown[64];
    if (c.isNumber()) {
      std::snprintf(shown, sizeof shown, "%g", v);
    } else {
      std::snprintf(shown, sizeof shown, "%s", c.isString() ? "text" : "not a number");
    }
    return refuse(std::string("its offset for ") + kPitchClasses[i] + " is " + shown + ", not a number of cents from " +
                  std::to_string(-int(kMaxOffsetCents)) + " to " + std::to_string(int(kMaxOffsetCents)));
  }
  return cents;
}

void KOVTunerSettings::setTemperament(const plat::Value& record) {
  // Whole records are compared, so one with the same offsets under another name is still stored
  // and rebuilds the map.
  if (record == temperament_) return;
  // Offsets that cannot be used tune in equal temperament.
  temp_ = offsetsOf(record).value_or(std::array<float, 12>{});
  temperament_ = record;
  rebuild();
}

const float* KOVTunerSettings::updateTemperament(const plat::Value& record) {
  const plat::Value& cents = record["Temp"];
  // Bounded by both lengths: a short list leaves the remaining offsets alone, and entries past the
  // twelfth are ignored.
  const size_t n = std::min<size_t>(cents.isArray() ? cents.size() : 0, temp_.size());
  for (size_t i = 0; i < n; ++i) temp_[i] = static_cast<float>(cents[i].realValue());
  return temp_.data();
}

plat::ObserverList::Token KOVTunerSettings::observeFreqMap(std::function<void()> rebuilt) {
  // The callback takes no arguments, so the two pointers that come with the notification are
  // dropped here.
  return mapObservers_.add([rebuilt = std::move(rebuilt)](const void*, const void*) { rebuilt(); }, {});
}

void KOVTunerSettings::rebuild() {
  // The pitch is truncated for the map only: a stored 441.7 builds the map for 441, while a4()
  // still answers 441.7. freqMap_ is set before the observers run, so they can read the new map
  // through freqMap().
  freqMap_ = generator_.getFreqMapWithCalib(KOVTempGenerator::truncatedA4(a4_.get()), temp_.data(), transposition_);
  plat::ObserverList::notifyAfter(mapObservers_.snapshot(), freqMap_, freqMap_);
}
