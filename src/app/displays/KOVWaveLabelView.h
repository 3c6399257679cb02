#pragma once
// The note label that follows the FFT curve's marker: note name, octave,
// frequency and cents beside a vertical line at the marker, or an arrow at
// the left edge when the marker lies left of the view. Draws nothing for a
// note above 12. Main thread only.

#include <cstdint>
#include <string>

#include "ui/UIView.h"

class KOVWaveLabelView final : public plat::UIView {
 public:
  // A label built from a layout keeps its width there to adapt positions
  // given for other widths.
  static std::shared_ptr<KOVWaveLabelView> decoded(const plat::CGRect& frame);
  explicit KOVWaveLabelView(const plat::CGRect& frame = {}) : plat::UIView(frame) {}

  // Stores the values, adapts pos to this view's width and redraws.
  void updateNote(int32_t note, int32_t oct, float freq, float cent, float pos);

  int32_t note() const { return note_; }
  int32_t oct() const { return oct_; }
  float freq() const { return freq_; }
  float cent() const { return cent_; }
  float pos() const { return pos_; }
  float initWidth() const { return initWidth_; }

  // The texts it draws: the note with its accidental and octave ("A2",
  // "C#4"), the frequency ("110.3Hz") and the cents ("4.1Cent").
  static std::string noteText(int32_t note, int32_t oct);
  std::string noteText() const { return noteText(note_, oct_); }
  std::string freqText() const;
  std::string centText() const;

  // Whether the frequency and the cents are drawn (the settings' Show
  // Frequency and Show Cents switches); the note and the marker always are.
  void setShowsReadings(bool freq, bool cent);
  bool showsFreq() const { return showsFreq_; }
  bool showsCent() const { return showsCent_; }

  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;

 private:
  int32_t note_ = 0, oct_ = 0;
  float freq_ = 0, cent_ = 0, pos_ = 0;
  float initWidth_ = 0;
  bool showsFreq_ = true, showsCent_ = true;
};
