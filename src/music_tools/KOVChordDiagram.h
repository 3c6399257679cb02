#pragma once
// A chord diagram: one fingering drawn on a chord grid (strings, five fret
// lines, muted strings as "x", finger dots, the barre, the capo and the
// first fret when the shape lies up the neck), with the chord's name in a
// title label above it, and the fingering played through the chord player.
// Class methods look fingerings up from the shared chord defaults and the
// tuning mode, build a ready diagram and play chords by name or notes. The
// shared defaults are read at each call, so a change of instrument, tuning,
// capo or hand shows at the next look-up or drawing. Main thread only.
//
// Geometry in the width W and height H of the rectangle drawn: the grid
// runs from 0.2 W to 0.8 W and from 0.375 H to 0.875 H, fret lines 0.125 H
// apart; string s stands at 0.2 W + s × kGridHSpace × W; dots and the barre
// are W / 12 across; a dot in row r is centred at (r × 0.125 + 0.3125) H,
// between fret lines r and r + 1.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graphics/Color.h"
#include "graphics/Text.h"
#include "music_tools/KOVSolution_StringInstrumentFingering.h"
#include "ui/UIView.h"

class KOVChordSolutionArgs;
namespace plat {
class UILabel;
}

class KOVChordDiagram : public plat::UIView {
 public:
  explicit KOVChordDiagram(const plat::CGRect& frame = {});
  ~KOVChordDiagram() override;

  // A diagram of size w × h with a clear background: the title label over
  // the top 0.375 h in "Hero" (0.375 h / 2.2 points on a phone, / 3.1 on a
  // tablet, shrinking to fit down to half that), the solution (without one,
  // the first found for the name) and the name.
  static std::shared_ptr<KOVChordDiagram> kovChordDiagram(
      const std::string& chordName, const std::optional<KOVSolution_StringInstrumentFingering>& solution,
      plat::CGSize size);
  static std::shared_ptr<KOVChordDiagram> kovChordDiagram(const std::string& chordName, plat::CGSize size);

  // Arguments from the shared defaults: the tuning mode's open strings
  // (right-handed), hand, capo, instrument; and the solution index.
  static KOVChordSolutionArgs getArgs(const std::string& chordName, int index);
  static std::optional<KOVSolution_StringInstrumentFingering> calculate(const std::string& chordName, int index = 0);
  static std::vector<KOVSolution_StringInstrumentFingering> getSolutionsByChordName(const std::string& chordName);

  // Plays note numbers (−1 muted) on the shared player of the defaults'
  // instrument, last string first with the left hand; the playing time in
  // seconds, 0 for a player type other than 0 or 1. Without `withArp` the
  // defaults' strumming-only setting decides.
  static double playChordByNotes(const std::vector<int>& notes, bool withArp);
  static double playChordByNotes(const std::vector<int>& notes);
  // The first solution's pitches of a chord name, played so; 0 without one.
  static double playChord(const std::string& chordName, bool withArp);
  static double playChord(const std::string& chordName);
  // This diagram's fingering.
  double playChord(bool withArp) const;

  // The chord name with "aug", "sus", "add", "dim" and "maj" put as the
  // characters U+00C0 to U+00C4, which "Hero" draws as chord-quality signs.
  static std::string processNameForShow(const std::string& chordName);

  // Grey while unset. Setting a colour redraws.
  plat::Color dotColor() const { return dotColor_.value_or(kGrey); }
  void setDotColor(const plat::Color& color);
  // Grid, texts, capo bar, barre and the title.
  plat::Color fretColor() const { return fretColor_.value_or(kGrey); }
  void setFretColor(const plat::Color& color);
  plat::UILabel& chordDiagramTitle() const { return *title_; }
  const std::string& chordName() const { return chordName_; }
  // Shows the name in the title and redraws.
  void setChordName(const std::string& name);
  const std::optional<KOVSolution_StringInstrumentFingering>& sol() const { return sol_; }
  // None draws the empty grid with "Not Found".
  void setSol(std::optional<KOVSolution_StringInstrumentFingering> solution);
  // The solution's strings; 6 without one.
  int numOfStrings() const;
  // The distance between strings as a share of the width: 0.12 for the
  // guitar (player type 0), 0.2 otherwise.
  static double kGridHSpace();

  // The texts' font: Helvetica at W / 8 × scale, to the nearest point.
  static plat::Font getFont(const plat::CGRect& rect, double scale = 1.0);

  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;

 private:
  static constexpr plat::Color kGrey = plat::Color::white(0.5);

  static void drawLine(plat::GraphicsContext& ctx, plat::CGPoint from, plat::CGPoint to);

  std::optional<plat::Color> dotColor_;
  std::optional<plat::Color> fretColor_;
  std::shared_ptr<plat::UILabel> title_;
  std::string chordName_;
  std::optional<KOVSolution_StringInstrumentFingering> sol_;
};
