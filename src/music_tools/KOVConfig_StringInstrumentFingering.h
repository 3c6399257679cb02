#pragma once
// A fretted string instrument as the fingering solver sees it: open-string
// pitches in string order, the capo fret, the usable frets, the hand's reach
// and how many strings may stay silent. A fingering solution is a kind of
// configuration and keeps a copy of the one it was solved under.

#include <cstddef>
#include <cstdint>
#include <vector>

// A run of frets or strings: location through location + length - 1.
struct KOVRange {
  uint64_t location = 0;
  uint64_t length = 0;
  bool operator==(const KOVRange&) const = default;
};

class KOVConfig_StringInstrumentFingering {
 public:
  KOVConfig_StringInstrumentFingering() = default;
  virtual ~KOVConfig_StringInstrumentFingering() = default;
  KOVConfig_StringInstrumentFingering(const KOVConfig_StringInstrumentFingering&) = default;
  KOVConfig_StringInstrumentFingering& operator=(const KOVConfig_StringInstrumentFingering&) = default;

  // The capo fret; 0 is no capo. Fingering values equal to it are open
  // strings. The solver answers nothing while it lies outside frets 0 to
  // fretRange location + length - 1.
  int32_t capoPos() const { return capoPos_; }
  void setCapoPos(int32_t capo) { capoPos_ = capo; }
  // The pitch number of middle C on the scale of stringPitch.
  int32_t centralCPitchNumber() const { return centralCPitchNumber_; }
  void setCentralCPitchNumber(int32_t pitch) { centralCPitchNumber_ = pitch; }
  // H: a fingering spans at most H - 1 frets.
  int32_t maxFretInHand() const { return maxFretInHand_; }
  void setMaxFretInHand(int32_t frets) { maxFretInHand_ = frets; }
  int32_t maxAllowedOmittedString() const { return maxAllowedOmittedString_; }
  void setMaxAllowedOmittedString(int32_t strings) { maxAllowedOmittedString_ = strings; }
  // Open pitch of every string in string order; its length is the string count.
  const std::vector<int>& stringPitch() const { return stringPitch_; }
  void setStringPitch(std::vector<int> pitches) { stringPitch_ = std::move(pitches); }
  // The usable frets; the solver's fret maps cover frets 0 to location + length - 1.
  KOVRange fretRange() const { return fretRange_; }
  void setFretRange(KOVRange range) { fretRange_ = range; }
  int32_t numOfString() const { return static_cast<int32_t>(stringPitch_.size()); }

  // Same string count, capo, frets, reach and omissions, and every string at
  // the same pitch relative to each one's own middle C. Compares only the
  // configuration part of a fingering solution.
  virtual bool isEqual(const KOVConfig_StringInstrumentFingering& other) const;

 private:
  int32_t capoPos_ = 0;
  int32_t centralCPitchNumber_ = 60;
  int32_t maxFretInHand_ = 0;
  int32_t maxAllowedOmittedString_ = 0;
  std::vector<int> stringPitch_;
  KOVRange fretRange_{0, 1};
};
