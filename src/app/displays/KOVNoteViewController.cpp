/*
 * Turns tuner results into the texts, fonts, colours and alphas of a tile's labels. A result
 * enters through updateInformationWithFreq, which refreshes the tuning settings first, then either
 * fades the note, drops the result or shows it. Showing runs in a fixed order: frequency, fade-in,
 * note, colour. The virtual steps let a subclass change the look without touching that path.
 */
#include "app/displays/KOVNoteViewController.h"

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "foundation/Format.h"
#include "ui/UILabel.h"

// Counts lead bytes only: a two or three byte sequence adds one, a four byte one adds two, and an
// empty string gives 0.
size_t KOVNoteViewController::characterCount(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    n += c >= 0xF0 ? 2 : 1;            // beyond the basic plane: a surrogate pair
  }
  return n;
}

void KOVNoteViewController::setText(plat::UILabel* label, const std::string& text) {
  if (label != nullptr) label->setText(text);
}

void KOVNoteViewController::setShown(plat::UILabel* label, bool shown) {
  if (label != nullptr) label->setHidden(!shown);
}

void KOVNoteViewController::viewDidLoad() {
  KOVTuningTileController::viewDidLoad();
  for (plat::UILabel* l : {lblNote_, lblLarger_, lblSmaller_, lblA4_, lblCent_, lblFreq_, lblOct_, lblSharp_, lblTemp_,
                           lblTrans_}) {
    if (l != nullptr) l->setAdjustsFontSizeToFitWidth(true);
  }
  showReadingsAsSet();
  // Fills only the note labels; the frequency and cents texts come with the first accepted result.
  updateNote(KOVSettings::defaultSettings().tunerResult());
}

bool KOVNoteViewController::updateInformationWithFreq(TuningRST result, float a4, const std::string& temperament,
                                                      int32_t transposition) {
  // Done before the early returns, so these labels stay current even when the result is rejected.
  // The shift by 6 makes a transposition of -6 entry 0 of the table.
  updateInformationA4(a4, temperament, PListUtils::getTransString(transposition + 6).value_or(""));
  showReadingsAsSet();
  // The last note's texts stay in place and merely fade; the result itself is not looked at.
  if (KOVSettings::defaultSettings().smallerThanThread()) {
    setViewAlphaDelay(kFadedAlpha);
    return false;
  }
  if (PListUtils::isErrorResult(result)) return false;
  updateFreq(result);
  // Must come before updateLabelColor: this raises both indicators to 1, and the colour step then
  // hides the one that does not apply. In the reverse order both would show.
  setViewAlpha(1.0);
  updateNote(result);
  updateLabelColor(result);
  return true;
}

void KOVNoteViewController::updateInformationA4(float a4, const std::string& temperament,
                                                const std::string& transposition) {
  setText(lblA4_, plat::format("A4 = %2.1fHz", a4));
  setText(lblTemp_, temperament);
  setText(lblTrans_, "Trans = " + transposition);
}

void KOVNoteViewController::updateFreq(const TuningRST& result) {
  setText(lblFreq_, plat::format("%2.1f Hz", result.freq));
  setText(lblCent_, KOVCentText(result.cent) + " Cents");
}

void KOVNoteViewController::showReadings(bool freq, bool cent) {
  setShown(lblFreq_, freq);
  setShown(lblCent_, cent);
}

void KOVNoteViewController::updateNote(const TuningRST& result) {
  setNoteFont(result);
  setText(lblNote_, PListUtils::getCurrentNoteString(result.note).value_or(""));
  setText(lblSharp_, PListUtils::getCurrentSharpString(result.note).value_or(""));
  setText(lblOct_, std::to_string(result.octave));
}

void KOVNoteViewController::setNoteFont(const TuningRST& result) {
  if (lblNote_ == nullptr) return;
  size_t n = characterCount(PListUtils::getCurrentNoteString(result.note).value_or(""));
  // An empty name, or one longer than three characters, also gets 64.
  lblNote_->setFont({"Helvetica", n == 3 ? 32.0 : n == 2 ? 42.0 : 64.0, false});
}

void KOVNoteViewController::updateLabelColor(const TuningRST& result) {
  const int32_t d = result.diff;
  // A diff of 0 is green with both indicators on, 1 is amber with only lblLarger_, and -2 is red
  // with only lblSmaller_.
  const plat::Color color = d == 0 ? kGreen : (d == 1 || d == -1) ? kAmber : kRed;
  setLabelColor(color, d >= 0 ? 1.0 : 0.0, d <= 0 ? 1.0 : 0.0);
}

void KOVNoteViewController::setLabelColor(const plat::Color&, double alphaLarger, double alphaSmaller) {
  if (lblLarger_ != nullptr) lblLarger_->setAlpha(alphaLarger);
  if (lblSmaller_ != nullptr) lblSmaller_->setAlpha(alphaSmaller);
}

void KOVNoteViewController::setLabelColorShown(const plat::Color& color, double alphaLarger, double alphaSmaller,
                                               bool withIndicators) {
  // The qualified name bypasses virtual dispatch. An override of setLabelColor that uses this
  // helper would otherwise call itself without end.
  KOVNoteViewController::setLabelColor(color, alphaLarger, alphaSmaller);
  for (plat::UILabel* l : {lblNote_, lblSharp_, lblOct_}) {
    if (l != nullptr) l->setTextColor(color);
  }
  if (!withIndicators) return;
  for (plat::UILabel* l : {lblLarger_, lblSmaller_}) {
    if (l != nullptr) l->setTextColor(color);
  }
}

void KOVNoteViewController::setViewAlpha(double alpha) {
  fade({lblOct_, lblSharp_, lblNote_, lblLarger_, lblSmaller_}, alpha, 0);
}

void KOVNoteViewController::setViewAlphaDelay(double alpha) {
  fade({lblOct_, lblSharp_, lblNote_, lblLarger_, lblSmaller_}, alpha, kFadeDelay);
}

void KOVNoteViewController::fade(std::initializer_list<plat::UIView*> views, double alpha, double delay) {
  // The block reads the parameters by reference, so it has to run before this call returns.
  plat::UIView::animateWithDuration(kFadeDuration, delay, plat::AnimationCurve::EaseInOut, [&] {
    for (plat::UIView* v : views) {
      if (v != nullptr && v->alpha() != alpha) v->setAlpha(alpha);
    }
  });
}
