#pragma once
// The base of the tiles that show the detected note as text: note name,
// sharp or flat mark, octave, frequency and cents, with the concert pitch,
// temperament and transposition in force. It turns each result of the
// display loop into label texts, colours the labels by the deviation zone,
// fades the note while the result is not stable and ignores results that
// are no valid note. Main thread only.
//
// The labels belong to the tile's view tree; a layout may leave any of them
// out, and operations on a missing one do nothing.

#include <string>

#include "app/displays/KOVDisplayAssets.h"
#include "app/displays/KOVTuningTileController.h"
#include "graphics/Color.h"
#include "graphics/Geometry.h"
#include "graphics/Text.h"
#include "tuner/TuningRST.h"

namespace plat {
class UILabel;
class UIView;
}  // namespace plat

class KOVNoteViewController : public KOVTuningTileController {
 public:
  // The deviation zones' colours.
  static constexpr plat::Color kGreen = KOVPalette::kGreen;
  static constexpr plat::Color kAmber = KOVPalette::kGold;
  static constexpr plat::Color kRed = KOVPalette::kRed;
  // Fades run this long; a fade asked for by an unstable result waits first.
  static constexpr double kFadeDuration = 0.2;
  static constexpr double kFadeDelay = 1.0;
  static constexpr double kFadedAlpha = 0.3;

  using KOVTuningTileController::KOVTuningTileController;

  // Shows the tuner's current result at once.
  void viewDidLoad() override;

  // Refreshes A4, temperament and transposition always; the note only for a
  // valid, stable result, answering true then.
  bool updateInformationWithFreq(TuningRST result, float a4, const std::string& temperament,
                                 int32_t transposition) override;
  void updateInformationA4(float a4, const std::string& temperament, const std::string& transposition) override;

  virtual void updateFreq(const TuningRST& result);
  // Shows or hides the measured frequency and the cents (see
  // showReadingsAsSet). The labels keep their texts either way; nothing
  // else on the tile changes.
  void showReadings(bool freq, bool cent) override;
  void updateNote(const TuningRST& result);
  virtual void setNoteFont(const TuningRST& result);
  virtual void updateLabelColor(const TuningRST& result);
  // The base applies the indicators' alphas; the colour is for subclasses.
  virtual void setLabelColor(const plat::Color& color, double alphaLarger, double alphaSmaller);
  // Fades the note labels and indicators to `alpha`, now or after kFadeDelay.
  virtual void setViewAlpha(double alpha);
  virtual void setViewAlphaDelay(double alpha);

  plat::UILabel* lblNote() const { return lblNote_; }
  plat::UILabel* lblLarger() const { return lblLarger_; }
  plat::UILabel* lblSmaller() const { return lblSmaller_; }
  plat::UILabel* lblA4() const { return lblA4_; }
  plat::UILabel* lblCent() const { return lblCent_; }
  plat::UILabel* lblFreq() const { return lblFreq_; }
  plat::UILabel* lblOct() const { return lblOct_; }
  plat::UILabel* lblSharp() const { return lblSharp_; }
  plat::UILabel* lblTemp() const { return lblTemp_; }
  plat::UILabel* lblTrans() const { return lblTrans_; }
  void setLblNote(plat::UILabel* l) { lblNote_ = l; }
  void setLblLarger(plat::UILabel* l) { lblLarger_ = l; }
  void setLblSmaller(plat::UILabel* l) { lblSmaller_ = l; }
  void setLblA4(plat::UILabel* l) { lblA4_ = l; }
  void setLblCent(plat::UILabel* l) { lblCent_ = l; }
  void setLblFreq(plat::UILabel* l) { lblFreq_ = l; }
  void setLblOct(plat::UILabel* l) { lblOct_ = l; }
  void setLblSharp(plat::UILabel* l) { lblSharp_ = l; }
  void setLblTemp(plat::UILabel* l) { lblTemp_ = l; }
  void setLblTrans(plat::UILabel* l) { lblTrans_ = l; }

  // The name's length in characters as the note font counts them (UTF-16
  // code units, so "C♯" is two), never in bytes.
  static size_t characterCount(const std::string& utf8);
  // Sets a label's text; nothing for a missing label.
  static void setText(plat::UILabel* label, const std::string& text);
  // Shows or hides a label; nothing for a missing label.
  static void setShown(plat::UILabel* label, bool shown);
  // Animates the alpha of `views` (missing ones skipped) after `delay`. A
  // view already headed for that alpha keeps its pending fade, so steady
  // unstable results fade the note once rather than postponing it forever.
  static void fade(std::initializer_list<plat::UIView*> views, double alpha, double delay);

 protected:
  // setLabelColor of the tiles that show the colour: the base's alphas,
  // then the colour as the text colour of the note, its mark and octave,
  // and with `withIndicators` of the two direction indicators too.
  void setLabelColorShown(const plat::Color& color, double alphaLarger, double alphaSmaller, bool withIndicators);

 private:
  plat::UILabel* lblNote_ = nullptr;
  plat::UILabel* lblLarger_ = nullptr;
  plat::UILabel* lblSmaller_ = nullptr;
  plat::UILabel* lblA4_ = nullptr;
  plat::UILabel* lblCent_ = nullptr;
  plat::UILabel* lblFreq_ = nullptr;
  plat::UILabel* lblOct_ = nullptr;
  plat::UILabel* lblSharp_ = nullptr;
  plat::UILabel* lblTemp_ = nullptr;
  plat::UILabel* lblTrans_ = nullptr;
};
