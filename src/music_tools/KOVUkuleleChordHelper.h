#pragma once
// The ukulele's chord notes from the table of the current tuning ("GCEA",
// "ADFsB" or "DGBE"). The tables hold every note 24 above the pitch to
// sound; a chord missing from the table sounds as C (55 48 52 60).

#include "music_tools/KOVChordsProvider.h"
#include "foundation/Value.h"
#include "music_tools/KOVUnknownChordLog.h"

class KOVUkuleleChordHelper : public KOVChordsProvider {
 public:
  // Made on the first call, which loads the tenor tuning; lives until the
  // process ends.
  static KOVUkuleleChordHelper& sharedUkeChordHelper();

  // The table's notes lowered by 24.
  std::vector<int> getNotesFormAChord(std::string_view chordName) override;
  void loadTuningMode(std::string_view tuningMode) override;
  // The table's notes as stored.
  std::vector<int> getUkeChord(std::string_view chordName) const;

  const plat::Value& data() const { return data_; }
  void setData(plat::Value data) {
    data_ = std::move(data);
    unknown_.clear();
  }

 private:
  plat::Value data_;
  mutable KOVUnknownChordLog unknown_;
};
