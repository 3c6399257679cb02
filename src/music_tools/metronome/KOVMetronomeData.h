#pragma once
// What the metronome plays: tempo, beats, note value, sub-division, accents,
// two kinds of poly-rhythm, and the play string derived from them (one slot
// code per time slot of a bar; see the looper for what each code sounds).
// A model record, so its stored properties are also its property keys.
//
// Used on the main thread only: the looper renders from a snapshot the
// controller publishes (KOVMetronomeRenderState), never from this record.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Observable.h"
#include "music_tools/model/MDModel.h"

class KOVMetronomeData : public MDModel {
  MD_MODEL_CLASS
 public:
  using Text = std::optional<std::string>;  // nullopt: nothing

  static KOVMetronomeData& sharedMetronomeData();

  std::weak_ptr<MDModel> delegate;  // for the owner; nothing here reads it
  MDValue dataOwner;                // for the owner; nothing here reads it

  int64_t bpm() const { return bpm_; }
  void setBpm(int64_t bpm) { bpm_ = bpm; }
  int64_t note() const { return note_; }
  void setNote(int64_t note);  // clamped to 1..32
  int64_t beat() const { return beat_.get(); }
  void setBeat(int64_t beat);  // clamped to 1..16; the accents follow
  // Observers hear every change of the beat count, also one the accents make.
  plat::Observable<int64_t>& beatObservable() { return beat_; }

  const Text& subdivision() const { return subdivision_; }
  void setSubdivision(Text subdivision);
  std::string subdivisionPoly() const;
  const Text& acc() const { return acc_; }
  // A text of another length than the beat count sets the beat count (unclamped).
  void setAcc(Text acc);
  std::string playString() const;
  void setPlayString(Text playString) { playString_ = std::move(playString); }
  std::string bpmName() const;
  std::string polyRhythmBeatBased1() const { return poly1_.value_or("4"); }
  void setPolyRhythmBeatBased1(Text voice);
  std::string polyRhythmBeatBased2() const { return poly2_.value_or("5"); }
  void setPolyRhythmBeatBased2(Text voice);
  std::string polyRhythmBarBased() const { return polyBar_.value_or("4"); }
  void setPolyRhythmBarBased(Text voice);
  int32_t rhythmMode() const { return rhythmMode_; }
  void setRhythmMode(int32_t mode);
  int64_t barCount() const { return barCount_; }
  void setBarCount(int32_t count);

  std::string calAccString() const;
  std::string calPlayingString() const;
  std::string calPlayingStringForSubdiv(const Text& pattern) const;
  std::string calPlayingStringForBarBasedPoly() const;
  static Text calPolyRhythmWithPattern1(const Text& pattern1, const Text& pattern2);
  // Beats past the last one are not muted.
  bool beatIsMuted(int32_t beat) const;

 private:
  int64_t bpm_ = 120;
  int64_t note_ = 4;
  plat::Observable<int64_t> beat_{4};
  Text subdivision_ = "0";
  mutable Text subdivisionPoly_ = "0";  // a cache the setters clear
  Text acc_ = "2000";
  mutable Text playString_ = "2000";    // a cache the setters clear
  Text poly1_, poly2_;
  Text polyBar_ = "0";
  int32_t rhythmMode_ = 0;
  int64_t barCount_ = 1;
};
