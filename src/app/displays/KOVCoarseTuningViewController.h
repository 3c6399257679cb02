#pragma once
// The coarse tile: one of nine segments lit by the cents, a word telling
// the player what to do ("Tune Up", "Tune Down", "Got it!") and the note in
// large type. Segments are the direct subviews tagged 1001 (flattest) to
// 1009 (sharpest), 1005 the centre. Main thread only.

#include <cstdint>
#include <string>

#include "app/displays/KOVNoteViewController.h"

class KOVCoarseTuningViewController : public KOVNoteViewController {
 public:
  static constexpr int64_t kFirstSegment = 1001, kCentreSegment = 1005, kLastSegment = 1009;

  KOVCoarseTuningViewController() : KOVNoteViewController("KOVCoarseTuningViewController") {}

  // Builds the portrait layout in code: 320 x 200 points.
  void loadView() override;
  // Then the device's segment layout.
  void viewDidLoad() override;

  bool updateInformationWithFreq(TuningRST result, float a4, const std::string& temperament,
                                 int32_t transposition) override;
  // The tile shows no A4, temperament or transposition.
  void updateInformationA4(float, const std::string&, const std::string&) override {}
  void setNoteFont(const TuningRST& result) override;
  void updateLabelColor(const TuningRST& result) override;
  void setLabelColor(const plat::Color& color, double alphaLarger, double alphaSmaller) override;

  plat::UILabel* lblTuningStatus() const { return lblTuningStatus_; }

  // The word and the lit segment with its colour for `cent`.
  static const char* instruction(float cent);
  struct Segment {
    int64_t tag;
    plat::Color color;
  };
  static Segment segmentFor(float cent);

 private:
  plat::UILabel* lblTuningStatus_ = nullptr;
  int32_t lastTag_ = 0;  // kept with the tile; nothing reads it
};
