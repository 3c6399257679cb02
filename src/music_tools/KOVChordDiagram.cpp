/*
 * Draws a chord's fingering as a fretboard diagram, and finds and plays fingerings by chord name.
 * The factory takes a given fingering or calculates one through getArgs() and the solution
 * utilities, then stores it in the view; a changed fingering, name or colour asks for a redraw.
 * drawRect() works from the stored fingering and never searches. Playing by name searches anew,
 * and every way of playing ends in playChordByNotes(), which follows the shared defaults for hand
 * and instrument.
 */
#include "music_tools/KOVChordDiagram.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "graphics/GraphicsContext.h"
#include "music_tools/KOVChordDefaultArgs.h"
#include "music_tools/KOVChordPlayer.h"
#include "music_tools/KOVChordSolutionArgs.h"
#include "music_tools/KOVSolutionUtils.h"
#include "music_tools/KOVTuningModeItem.h"
#include "ui/UILabel.h"
#include "ui/UIScreen.h"

using plat::CGPoint;
using plat::CGRect;

namespace {

// Grid positions are shares of the view's width and height, so the diagram scales with its frame.
constexpr double kGridLeft = 0.2;
constexpr double kGridRight = 0.8;
constexpr double kGridTop = 0.375;
constexpr double kGridBottom = 0.875;
constexpr double kFretStep = 0.125;
// Row r of dots is centred at (r × kFretStep + kRowOffset) H.
constexpr double kRowOffset = 0.3125;
// Five lines enclose four rows: 0.375 + 4 × 0.125 = 0.875, the grid's bottom. Row 1 is centred at
// 0.125 + 0.3125 = 0.4375, halfway between the lines at 0.375 and 0.5.
constexpr int kFretLines = 5;
constexpr double kTitleShare = 0.375;

constexpr const char* kTitleFont = "Hero";

// One line of text with its top left corner at `at`.
plat::CGSize drawTextAt(plat::GraphicsContext& ctx, const std::string& text, CGPoint at, const plat::Font& font,
                        const plat::Color& color) {
  plat::TextStyle style;
  style.font = font;
  style.numberOfLines = 1;
  style.lineBreak = plat::LineBreakMode::Clip;
  const plat::CGSize size = plat::measureText(text, style);
  // One point wider than measured, because the clipping mode would cut off a glyph that ran over.
  ctx.drawText(text, {at.x, at.y, size.width + 1, size.height}, style, color);
  return size;
}

double textWidth(const std::string& text, const plat::Font& font) {
  plat::TextStyle style;
  style.font = font;
  return plat::measureText(text, style).width;
}

}  // namespace

KOVChordDiagram::KOVChordDiagram(const CGRect& frame) : UIView(frame) {
  setBackgroundColor(plat::Color::clear());
  const double h = frame.height();
  title_ = std::make_shared<plat::UILabel>(CGRect{0, 0, frame.width(), kTitleShare * h});
  title_->setTextAlignment(plat::TextAlignment::Center);
  title_->setBackgroundColor(plat::Color::clear());
  title_->setTextColor(fretColor());
  // A frame 120 high has a title 45 high, so the font is 45 / 2.2, rounded to 20, on a phone and
  // 45 / 3.1, rounded to 15, elsewhere. A long name may still shrink to half of that.
  const double divisor = plat::UIScreen::userInterfaceIdiom() == plat::UserInterfaceIdiom::Phone ? 2.2 : 3.1;
  title_->setFont({kTitleFont, std::round(kTitleShare * h / divisor), false});
  title_->setMinimumScaleFactor(0.5);
  title_->setAdjustsFontSizeToFitWidth(true);
  addSubview(title_);
}

KOVChordDiagram::~KOVChordDiagram() = default;

std::shared_ptr<KOVChordDiagram> KOVChordDiagram::kovChordDiagram(
    const std::string& chordName, const std::optional<KOVSolution_StringInstrumentFingering>& solution,
    plat::CGSize size) {
  auto diagram = std::make_shared<KOVChordDiagram>(CGRect{0, 0, size.width, size.height});
  // Only a missing fingering is searched for. The search may find none either, and the diagram
  // then shows its name over an empty grid.
  diagram->setSol(solution ? solution : calculate(chordName));
  diagram->setChordName(chordName);
  return diagram;
}

std::shared_ptr<KOVChordDiagram> KOVChordDiagram::kovChordDiagram(const std::string& chordName, plat::CGSize size) {
  return kovChordDiagram(chordName, std::nullopt, size);
}

// Gathers the shared defaults as they are at this moment. A diagram already made keeps its
// fingering when tuning or capo change later.
KOVChordSolutionArgs KOVChordDiagram::getArgs(const std::string& chordName, int index) {
  const KOVChordDefaultArgs& defaults = KOVChordDefaultArgs::sharedArgs();
  KOVChordSolutionArgs args(chordName);
  args.setArrNoteIdxOfTuningMode(KOVTuningModeItem::getNoteIdxByTuningModeOriginal(defaults.tuningMode()));
  args.setUseLeftHand(defaults.useLeftHand());
  args.setCapo(defaults.capoPosUse());
  args.setChordType(defaults.playerType());
  args.setSolutionIndex(index);
  return args;
}

std::optional<KOVSolution_StringInstrumentFingering> KOVChordDiagram::calculate(const std::string& chordName,
                                                                                int index) {
  return KOVSolutionUtils::getSolution(getArgs(chordName, index));
}

std::vector<KOVSolution_StringInstrumentFingering> KOVChordDiagram::getSolutionsByChordName(
    const std::string& chordName) {
  return KOVSolutionUtils::getSolutionArray(getArgs(chordName, 0));
}

double KOVChordDiagram::playChordByNotes(const std::vector<int>& notes, bool withArp) {
  const KOVChordDefaultArgs& defaults = KOVChordDefaultArgs::sharedArgs();
  std::vector<int> played = notes;
  // Works on the copy, so the caller's notes keep their order.
  if (defaults.useLeftHand()) std::reverse(played.begin(), played.end());
  const int64_t type = defaults.playerType();
  // Tested before a player is asked for: any other instrument plays nothing and gives 0.
  if (type != 0 && type != 1) return 0;
  return KOVChordPlayer::sharedPlayer(type).playNotes(played, withArp);
}

double KOVChordDiagram::playChordByNotes(const std::vector<int>& notes) {
  // Strumming only and arpeggio are opposites, hence the negation.
  return playChordByNotes(notes, !KOVChordDefaultArgs::sharedArgs().useStrummingOnly());
}

double KOVChordDiagram::playChord(const std::string& chordName, bool withArp) {
  const auto solution = calculate(chordName);
  // A chord without a fingering is silent and gives 0.
  return solution ? playChordByNotes(solution->pitch(), withArp) : 0;
}

double KOVChordDiagram::playChord(const std::string& chordName) {
  return playChord(chordName, !KOVChordDefaultArgs::sharedArgs().useStrummingOnly());
}

double KOVChordDiagram::playChord(bool withArp) const { return sol_ ? playChordByNotes(sol_->pitch(), withArp) : 0; }

std::string KOVChordDiagram::processNameForShow(const std::string& chordName) {
  // The words in this order, each by one character (UTF-8) of the title font.
  static constexpr std::pair<const char*, const char*> kSigns[] = {
      {"aug", "\u00C0"}, {"sus", "\u00C1"}, {"add", "\u00C2"}, {"dim", "\u00C3"}, {"maj", "\u00C4"}};
  std::string shown = chordName;
  for (const auto& [word, sign] : kSigns) {
    const std::string_view w(word), s(sign);
    // The search goes on behind the inserted sign, which is two bytes long in UTF-8: in "Cmaj7"
    // the word at 1 is replaced and the next look starts at 3.
    for (size_t at = shown.find(w); at != std::string::npos; at = shown.find(w, at + s.size())) {
      shown.replace(at, w.size(), s);
    }
  }
  return shown;
}

void KOVChordDiagram::setDotColor(const plat::Color& color) {
  dotColor_ = color;
  setNeedsDisplay();
}

void KOVChordDiagram::setFretColor(const plat::Color& color) {
  fretColor_ = color;
  // The title is a label of its own and is not painted by drawRect(), so it needs the colour
  // separately.
  title_->setTextColor(fretColor());
  setNeedsDisplay();
}

void KOVChordDiagram::setChordName(const std::string& name) {
  chordName_ = name;
  title_->setText(processNameForShow(name));
  setNeedsDisplay();
}

void KOVChordDiagram::setSol(std::optional<KOVSolution_StringInstrumentFingering> solution) {
  sol_ = std::move(solution);
  setNeedsDisplay();
}

// Without a fingering the empty grid is drawn with six strings.
int KOVChordDiagram::numOfStrings() const { return sol_ ? sol_->numOfString() : 6; }

// Chosen so that the strings span the grid from 0.2 to 0.8: six strings have 5 gaps of 0.12 and
// four have 3 gaps of 0.2, 0.6 in both cases.
double KOVChordDiagram::kGridHSpace() { return KOVChordDefaultArgs::sharedArgs().playerType() == 0 ? 0.12 : 0.2; }

// Scales with the width: a view 80 wide gives size 10 at scale 1 and 15 at scale 1.5.
plat::Font KOVChordDiagram::getFont(const CGRect& rect, double scale) {
  return {"Helvetica", std::round(rect.width() / 8 * scale), false};
}

void KOVChordDiagram::drawLine(plat::GraphicsContext& ctx, CGPoint from, CGPoint to) {
  ctx.beginPath();
  ctx.moveTo(from.x, from.y);
  ctx.addLineTo(to.x, to.y);
  ctx.strokePath();
}

void KOVChordDiagram::drawRect(plat::GraphicsContext& ctx, const CGRect&) {
  const CGRect r = bounds();
  const double W = r.width(), H = r.height();
  const double space = kGridHSpace();
  // Strings count from 0 at the left: in a view 100 wide with a spacing of 0.12, string 2 stands
  // at 20 + 24 = 44.
  const auto stringX = [&](double s) { return kGridLeft * W + s * space * W; };
  const auto rowY = [&](double row) { return (row * kFretStep + kRowOffset) * H; };
  const plat::Color fret = fretColor();

  // Each way out of this method has to restore this state, the two early returns included.
  ctx.saveGState();
  ctx.setStrokeColor(fret);
  ctx.setFillColor(fret);
  for (int k = 0; k < kFretLines; ++k) {
    // The top line is drawn twice as thick as the rest.
    ctx.setLineWidth(k == 0 ? 2 : 1);
    const double y = (kGridTop + kFretStep * k) * H;
    drawLine(ctx, {kGridLeft * W, y}, {kGridRight * W, y});
  }
  const int strings = numOfStrings();
  for (int s = 0; s < strings; ++s) drawLine(ctx, {stringX(s), kGridTop * H}, {stringX(s), kGridBottom * H});

  // A text centred on the grid's middle, under the grid.
  const auto drawUnder = [&](const std::string& text) {
    const plat::Font font = getFont(r);
    drawTextAt(ctx, text, {0.5 * W - textWidth(text, font) / 2, kGridBottom * H}, font, fret);
  };
  if (!sol_) {
    drawUnder("Not Found");
    ctx.restoreGState();
    return;
  }
  const KOVSolution_StringInstrumentFingering& sol = *sol_;
  const int capo = sol.capoPos();
  if (capo >= 1) {
    std::string text = "Capo";
    text += std::to_string(capo);
    drawUnder(text);
  }

  // The grid has four rows, so a fingering that reaches fret 5 or higher is shown from its first
  // fret on, and that fret's number is written beside row 1. Two digits get a smaller font and
  // start further left.
  if (sol.lastFret() >= 5) {
    const std::string first = std::to_string(sol.firstFret());
    if (sol.firstFret() >= 10) {
      drawTextAt(ctx, first, {-2, kRowOffset * H + 3}, getFont(r, 1.3), fret);
    } else {
      drawTextAt(ctx, first, {0, kRowOffset * H}, getFont(r, 2), fret);
    }
  } else if (capo >= 1) {
    // Drawn only while rows stand for real frets, so that the capo's number is also its row. The
    // inner save keeps the paler colour and the thick line from what follows.
    ctx.saveGState();
    ctx.setStrokeColor(fret.withAlpha(fret.a * 0.8));
    ctx.setFillColor(fret.withAlpha(fret.a * 0.8));
    ctx.setLineWidth(W / 12 * 1.2);
    drawLine(ctx, {kGridLeft * W, rowY(capo)}, {kGridRight * W, rowY(capo)});
    ctx.restoreGState();
  }

  const std::vector<int> fingering = sol.fingering();
  const plat::Font muted = getFont(r, 1.5);
  for (size_t s = 0; s < fingering.size(); ++s) {
    // -1 marks a string that is not played; its x is centred on the string, above the grid.
    if (fingering[s] != -1) continue;
    drawTextAt(ctx, "x", {stringX(static_cast<double>(s)) - textWidth("x", muted) / 2, 0.225 * H}, muted, fret);
  }
  // No string is pressed, so there are neither dots nor a bar to draw.
  if (sol.firstFret() < 1) {
    ctx.restoreGState();
    return;
  }

  const double dot = W / 12;
  // Starts beyond the grid's rows, so the first dot replaces it. The bar below is drawn at the row
  // it ends up with.
  int smallestRow = 100;
  ctx.setFillColor(dotColor());
  for (size_t s = 0; s < fingering.size(); ++s) {
    const int v = fingering[s];
    const int fromFirst = v - sol.firstFret();
    // The first fret is at least 1 here, so this skips open strings (0) as well as unplayed ones
    // (-1).
    if (fromFirst < 0) continue;
    // Has to agree with the choice of label above. Frets 5 7 7 6 5 5 have first 5 and last 7 and
    // go to rows 1 3 3 2 1 1; when the last fret is 4 or lower, a fret is its own row.
    const int row = sol.lastFret() <= 4 ? v : fromFirst + 1;
    smallestRow = std::min(smallestRow, row);
    const double x = stringX(static_cast<double>(s)), y = rowY(row);
    ctx.fillEllipseInRect({x - dot / 2, y - dot / 2, dot, dot});
  }

  if (sol.barChord()) {
    // Drawn after the dots but partly transparent, so that they show through.
    ctx.setStrokeColor(fret.withAlpha(fret.a * 0.6));
    ctx.setFillColor(fret.withAlpha(fret.a * 0.6));
    ctx.setLineWidth(dot);
    const KOVRange bar = sol.barRange();
    // The range counts strings, and n strings have n - 1 gaps. The cast comes before the
    // subtraction so that it is done in floating point.
    const double length = space * W * (static_cast<double>(bar.length) - 1);
    const double y = rowY(smallestRow);
    if (KOVChordDefaultArgs::sharedArgs().useLeftHand()) {
      // Mirrors the range for the left hand: the location counts from the right-hand string and
      // the bar runs leftwards. With six strings, location 1, length 5 and width 100, the bar goes
      // from 68.5 back to 20.5, where the right hand has 32.5 to 80.5.
      const double end = stringX(static_cast<double>(strings - 1) - static_cast<double>(bar.location)) + 0.5;
      drawLine(ctx, {end - length, y}, {end, y});
    } else {
      const double start = stringX(static_cast<double>(bar.location)) + 0.5;
      drawLine(ctx, {start, y}, {start + length, y});
    }
  }
  ctx.restoreGState();
}
