/*
 * Converts preset dictionaries into objects and compares or exchanges them with the current
 * settings. Construction sends each dictionary entry through setValueForKey, where a temperament's
 * name is also resolved to a section and row. Settings are matched and written by those indexes,
 * not by the name.
 */
#include "app/MusicalData.h"

#include <cstdio>

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "foundation/SystemLog.h"

std::vector<MusicalData> MusicalData::getPresets() {
  std::vector<MusicalData> presets;
  for (const plat::Value& dict : PListUtils::sharedUtils().arrPresets().arrayValue()) {
    if (dict.isDictionary()) presets.emplace_back(dict);
  }
  return presets;
}

// The list is rebuilt on every call, so the result is an independent object moved out of a
// temporary list. Of several matching presets the first wins.
std::optional<MusicalData> MusicalData::getSelectedPreset() {
  for (MusicalData& preset : getPresets()) {
    if (preset.isSelected()) return std::move(preset);
  }
  return std::nullopt;
}

MusicalData::MusicalData(const plat::Value& properties) {
  // The order matters for the temperament: in byte order "tempRow" and "tempSec" come before
  // "temperaments", so a name found in the table overrides indexes given explicitly.
  for (const auto& [key, value] : properties.dictionaryValue()) {
    if (!setValueForKey(key, value)) {
      plat::systemLogf("MusicalData: preset key \"%s\" names no property; skipped", plat::logExcerpt(key).c_str());
    }
  }
}

bool MusicalData::setValueForKey(std::string_view key, const plat::Value& value) {
  const auto i32 = [&value] { return static_cast<int32_t>(value.integerValue()); };
  if (key == "title") {
    title_ = value.stringValue();
  } else if (key == "subTitle") {
    subTitle_ = value.stringValue();
  } else if (key == "tile") {
    tile_ = i32();
  } else if (key == "temperaments") {
    setTemperaments(value.stringValue());
  } else if (key == "trans") {
    trans_ = i32();
  } else if (key == "wave") {
    wave_ = i32();
  } else if (key == "tempSec") {
    tempSec_ = i32();
  } else if (key == "tempRow") {
    tempRow_ = i32();
  } else if (key == "needle") {
    needle_ = i32();
  } else if (key == "a4") {
    a4_ = static_cast<float>(value.realValue());
  } else if (key == "tag") {
    tag_ = i32();
  } else {
    return false;
  }
  return true;
}

void MusicalData::setTemperaments(std::string name) {
  temperaments_ = std::move(name);
  const plat::Value groups = PListUtils::getTemperaments();
  for (size_t sec = 0; sec < groups.size(); ++sec) {
    const plat::Value& group = groups[sec];
    for (size_t row = 0; row < group.size(); ++row) {
      // Records without a name are passed over, and the type check keeps a name that is not a
      // string from matching.
      const plat::Value* recordName = group[row].find("Name");
      if (recordName != nullptr && recordName->stringValue() == temperaments_ && recordName->isString()) {
        tempSec_ = static_cast<int32_t>(sec);
        tempRow_ = static_cast<int32_t>(row);
        return;
      }
    }
  }
}

bool MusicalData::isSelected() const {
  KOVSettings& settings = KOVSettings::defaultSettings();
  const plat::IndexPath temperament = settings.ipTemperament();
  // A4 is compared without tolerance: a preset of 440 is not selected while the setting is 440.1.
  return trans_ == settings.transpose() && wave_ == settings.waveForm() && a4_ == settings.a4() &&
         needle_ == settings.needleDamper() && tempSec_ == temperament.section && tempRow_ == temperament.row;
}

// Writes the same five settings that isSelected compares; a setting added to one belongs in the
// other too, or the selection shown will not match what was applied.
void MusicalData::setSelected() const {
  KOVSettings& settings = KOVSettings::defaultSettings();
  settings.setIpTemperament({tempSec_, tempRow_});
  settings.setTranspose(trans_);
  settings.setWaveForm(wave_);
  settings.setA4(a4_);
  settings.setNeedleDamper(needle_);
}
