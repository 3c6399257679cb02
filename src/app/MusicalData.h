#pragma once
// A preset: a named set of tuner settings, filled from one preset dictionary
// whose keys are the property names below.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"

class MusicalData {
 public:
  // The presets of the list in use (PListUtils::arrPresets); entries that
  // are no dictionary are skipped.
  static std::vector<MusicalData> getPresets();
  // The first preset equal to the current settings.
  static std::optional<MusicalData> getSelectedPreset();

  MusicalData() = default;
  // Applies each key of the dictionary in key order. A key that names no
  // property is skipped with a logged reason.
  explicit MusicalData(const plat::Value& properties);

  const std::string& title() const { return title_; }
  void setTitle(std::string v) { title_ = std::move(v); }
  const std::string& subTitle() const { return subTitle_; }
  void setSubTitle(std::string v) { subTitle_ = std::move(v); }
  int32_t tile() const { return tile_; }
  void setTile(int32_t v) { tile_ = v; }
  // The temperament's name. Setting it also sets tempSec and tempRow to the
  // first record of that name in the temperament groups; without one they
  // stay as they are.
  const std::string& temperaments() const { return temperaments_; }
  void setTemperaments(std::string name);
  int32_t trans() const { return trans_; }
  void setTrans(int32_t v) { trans_ = v; }
  int32_t wave() const { return wave_; }
  void setWave(int32_t v) { wave_ = v; }
  int32_t tempSec() const { return tempSec_; }
  void setTempSec(int32_t v) { tempSec_ = v; }
  int32_t tempRow() const { return tempRow_; }
  void setTempRow(int32_t v) { tempRow_ = v; }
  int32_t needle() const { return needle_; }
  void setNeedle(int32_t v) { needle_ = v; }
  float a4() const { return a4_; }
  void setA4(float v) { a4_ = v; }
  int32_t tag() const { return tag_; }
  void setTag(int32_t v) { tag_ = v; }

  // True when the current settings equal the preset: transposition, wave
  // form, A4 (exactly), needle damping and temperament. Tile and notation
  // are not compared.
  bool isSelected() const;
  // Writes the preset to the settings: temperament, transposition, wave
  // form, A4, needle damping, in that order. The tile is left alone.
  void setSelected() const;

  // Sets one property by its name; false when no property has that name.
  bool setValueForKey(std::string_view key, const plat::Value& value);

 private:
  std::string title_;
  std::string subTitle_;
  int32_t tile_ = 0;
  std::string temperaments_;
  int32_t trans_ = 0;
  int32_t wave_ = 0;
  int32_t tempSec_ = 0;
  int32_t tempRow_ = 0;
  int32_t needle_ = 0;
  float a4_ = 0.0f;
  int32_t tag_ = 0;
};
