#pragma once
// The guitar's chord notes: table "EADGBE" for the standard tuning, the only
// one it knows. A chord missing from the table sounds as a cluster that is
// plainly wrong (55 to 60), so that the gap is heard.

#include "music_tools/KOVChordsProvider.h"
#include "foundation/Value.h"
#include "music_tools/KOVUnknownChordLog.h"

class KOVGuitarChordsProvider : public KOVChordsProvider {
 public:
  // Made on the first call, which loads the standard tuning; lives until the
  // process ends.
  static KOVGuitarChordsProvider& sharedGuitarChordHelper();

  std::vector<int> getNotesFormAChord(std::string_view chordName) override;
  void loadTuningMode(std::string_view tuningMode) override;

  const plat::Value& data() const { return data_; }
  void setData(plat::Value data) {
    data_ = std::move(data);
    unknown_.clear();
  }

 private:
  plat::Value data_;
  KOVUnknownChordLog unknown_;
};
