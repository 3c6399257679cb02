#pragma once
// The defaults the chord tools share: the instrument (player type 1 is the
// ukulele, anything else the guitar), its tuning mode, left-handed display,
// capo and strumming only. Changing the instrument or the tuning mode loads
// that instrument's chord table for the mode at once.

#include <cstdint>
#include <string>

class KOVChordDefaultArgs {
 public:
  // Made once; lives until the process ends.
  static KOVChordDefaultArgs& sharedArgs();

  // The tuning mode is the standard one of the player type.
  bool isSimpleTuningMode() const;

  const std::string& tuningMode() const { return tuningMode_; }
  // Keeps its own copy, then reloads the provider of the player type.
  void setTuningMode(std::string mode);
  int64_t playerType() const { return playerType_; }
  void setPlayerType(int64_t type);

  bool useStrummingOnly() const { return useStrummingOnly_; }
  void setUseStrummingOnly(bool only) { useStrummingOnly_ = only; }
  bool useLeftHand() const { return useLeftHand_; }
  void setUseLeftHand(bool left) { useLeftHand_ = left; }
  int capoPosUse() const { return capoPosUse_; }
  void setCapoPosUse(int capo) { capoPosUse_ = capo; }

 private:
  KOVChordDefaultArgs() = default;
  void reload();

  bool useStrummingOnly_ = true;
  bool useLeftHand_ = false;
  int capoPosUse_ = 0;
  std::string tuningMode_;
  int64_t playerType_ = 1;
};
