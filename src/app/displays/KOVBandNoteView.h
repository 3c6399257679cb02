#pragma once
// The note band: the strip of note cells under a marker. Valid results
// paint the detected note's cell gold; the marker slides to the note and
// cents in quick mode, taking the short way round between B and C. A
// notation change relabels the cells. Main thread only.

#include <cstdint>
#include <memory>

#include "app/displays/KOVTunerBase.h"

class KOVBandLine;
namespace plat {
class UIImageView;
}

class KOVBandNoteView : public KOVTunerBase {
 public:
  // A band with its strip filling the frame, the marker above it and the
  // edge shades at either end.
  explicit KOVBandNoteView(const plat::CGRect& frame);
  ~KOVBandNoteView() override;

  void updateInformationWithFreq(TuningRST result) override;
  void noteStateChanged();
  void setIsManualMode(bool manual) { isManualMode_ = manual; }
  bool isManualMode() const { return isManualMode_; }
  void moveTickWithNote(int32_t note, float cent);

  KOVBandLine* viewP() const { return viewP_.get(); }
  plat::UIImageView* tick() const { return tick_.get(); }

 private:
  std::shared_ptr<KOVBandLine> viewP_;
  int32_t lastNote_ = 0;
  bool isManualMode_ = false;
  std::shared_ptr<plat::UIImageView> tick_, tickL_, tickR_;
};
