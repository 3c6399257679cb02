/*
 * Ties the settings record to the model layer, supplies the shared instance and holds the rule for
 * the tone index. The class description is built once, on first use, and binds property names to
 * the record's members, so a write by name and a direct member access reach the same storage. The
 * setter for tone is wrapped, so that a value arriving by name passes through the same correction
 * as a call of setTone.
 */
#include "music_tools/metronome/KOVMetronomeSettings.h"

#include "foundation/SystemLog.h"

const MDClass& KOVMetronomeSettings::staticClass() {
  static const MDClass& cls = MDClass::add([] {
    MDClass c("KOVMetronomeSettings", &MDModel::staticClass(), [] { return std::make_shared<KOVMetronomeSettings>(); });
    using S = KOVMetronomeSettings;
    MDProperty tone = MDProperties::number("tone", "Ti,N,V_tone", &S::tone_);
    // The stock setter is captured by value before tone.set is replaced, because the new setter
    // still calls it. It puts the raw number into tone_, which setTone then reads back and
    // corrects: a written -3 ends as 0.
    tone.set = [setNumber = tone.set](MDModel& m, const MDValue& v) {
      setNumber(m, v);  // checks the value
      static_cast<S&>(m).setTone(static_cast<S&>(m).tone_);
    };
    c.properties = {
        MDProperties::number("bpmMeasure", "TQ,N,V_bpmMeasure", &S::bpmMeasure),
        MDProperties::number("maxBpm", "Ti,N,V_maxBpm", &S::maxBpm),
        MDProperties::number("minBpm", "Ti,N,V_minBpm", &S::minBpm),
        MDProperties::number("sampleRate", "Tf,R,N,V_sampleRate", &S::sampleRate_),
        tone,
        MDProperties::number("bpmIncrementBars", "Ti,N,V_bpmIncrementBars", &S::bpmIncrementBars),
        MDProperties::number("bpmIncrement", "Ti,N,V_bpmIncrement", &S::bpmIncrement),
        MDProperties::number("useLooping", "TB,N,V_useLooping", &S::useLooping),
        MDProperties::number("useResetWhenStop", "TB,N,V_useResetWhenStop", &S::useResetWhenStop),
        MDProperties::number("barLimits", "Ti,N,V_barLimits", &S::barLimits),
        MDProperties::number("useTraining", "TB,N,V_useTraining", &S::useTraining),
        MDProperties::number("playBars", "Ti,N,V_playBars", &S::playBars),
        MDProperties::number("muteBars", "Ti,N,V_muteBars", &S::muteBars),
        MDProperties::number("useVisualFeedbackWhenTraining", "TB,N,V_useVisualFeedbackWhenTraining",
                             &S::useVisualFeedbackWhenTraining),
    };
    return c;
  }());
  return cls;
}
MD_REGISTER_MODEL_CLASS(KOVMetronomeSettings)

KOVMetronomeSettings& KOVMetronomeSettings::sharedMetronomeSettings() {
  static const std::shared_ptr<MDModel> shared = staticClass().make();  // lives until the process ends
  return static_cast<KOVMetronomeSettings&>(*shared);
}

void KOVMetronomeSettings::setTone(int32_t tone) {
  if (tone < 0) {
    plat::systemLog("tone idx error! Fix!");
    tone = 0;
  }
  tone_ = tone;
}
