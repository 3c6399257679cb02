// The chord diagram as drawn: its geometry read back from the rendered
// picture, its titles, reference pictures of typical chords, and its chords
// played through the chord player.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/AudioBackend.h"
#include "audio_engine/AGAudioController.h"
#include "foundation/RunLoop.h"
#include "graphics/Image.h"
#include "midi/SamplerUnit.h"
#include "music_tools/KOVChordDefaultArgs.h"
#include "music_tools/KOVChordDiagram.h"
#include "music_tools/KOVChordsProvider.h"
#include "music_tools/KOVConfig_GuitarFingering.h"
#include "music_tools/KOVConfig_UkuleleFingering.h"
#include "support/ChordTableBundle.h"
#include "support/NoteRecorder.h"
#include "sys/HostTime.h"
#include "testsupport/ReferencePicture.h"
#include "testsupport/TempDir.h"
#include "tuner/KOVSamplerPreset.h"
#include "tuner/KOVSoundEngine.h"
#include "tuner/KOVSoundEngineSettings.h"
#include "ui/UILabel.h"
#include "ui/ViewRenderer.h"

namespace {

using Numbers = std::vector<int>;
// In points, and at scale 1 in pixels too, so the tests can read positions straight off the
// picture.
constexpr double W = 240, H = 320;
const plat::Color kDot = plat::Color::rgb255(255, 0, 0);

// The shared defaults a case sets, put back afterwards, over the bundle's
// own chord tables.
class KOVChordDiagramTest : public ::testing::Test {
 protected:
  // The defaults are one object for the whole process, so a value left behind would reach later
  // tests. The list follows the order of Saved's fields.
  void SetUp() override {
    KOVChordDefaultArgs& d = KOVChordDefaultArgs::sharedArgs();
    saved_ = {d.playerType(), d.tuningMode(), d.useLeftHand(), d.capoPosUse(), d.useStrummingOnly()};
  }
  // Runs after a failed ASSERT as well, so the defaults come back however the test ends.
  void TearDown() override {
    KOVChordDefaultArgs& d = KOVChordDefaultArgs::sharedArgs();
    d.setPlayerType(saved_.type);
    d.setTuningMode(saved_.mode);
    d.setUseLeftHand(saved_.left);
    d.setCapoPosUse(saved_.capo);
    d.setUseStrummingOnly(saved_.strumOnly);
  }
  // Player type and tuning mode are set as a pair, 0 with the guitar's and 1 with the ukulele's.
  // Call it before draw(), which takes the hand from these defaults.
  static void use(bool ukulele, bool left = false, int capo = 0) {
    KOVChordDefaultArgs& d = KOVChordDefaultArgs::sharedArgs();
    d.setPlayerType(ukulele ? 1 : 0);
    d.setTuningMode(std::string(ukulele ? kKOVTenorUkuleleTuningMode : kKOVStandardGuitarTuningMode));
    d.setUseLeftHand(left);
    d.setCapoPosUse(capo);
  }
  // A diagram of a fingering made here, red dots, at scale 1.
  static plat::Image draw(bool ukulele, const Numbers& fingering, int capo = 0, const std::string& name = "C") {
    KOVConfig_StringInstrumentFingering config = KOVConfig_GuitarFingering();
    if (ukulele) config = KOVConfig_UkuleleFingering();
    config.setCapoPos(capo);
    // The fingering is set by hand with no chord lookup, so the name is only the title and need
    // not match. Each entry is one string's fret, with 0 for open and -1 for muted.
    KOVSolution_StringInstrumentFingering solution(config);
    solution.setFingering(fingering);
    solution.setNeedReverse(KOVChordDefaultArgs::sharedArgs().useLeftHand());
    return drawSolution(solution, name);
  }
  static plat::Image drawSolution(const std::optional<KOVSolution_StringInstrumentFingering>& solution,
                                  const std::string& name) {
    auto diagram = KOVChordDiagram::kovChordDiagram(name, solution, {W, H});
    diagram->setDotColor(kDot);
    return plat::renderView(*diagram, 1.0);
  }

  struct Saved {
    int64_t type;
    std::string mode;
    bool left;
    int capo;
    bool strumOnly;
  } saved_{};
  musictest::ShippedChordTables tables_;
};

// Red, even under the barre's grey.
bool isDot(const plat::Image& image, double x, double y) {
  const plat::Color c = image.pixel(static_cast<int>(x), static_cast<int>(y));
  // Grey has equal red, green and blue, so the difference tells a dot from it at any brightness.
  // Half-transparent grey over pure red still leaves a difference of 0.5, well over the 0.3 asked
  // for.
  return c.a > 0.9 && c.r - c.g > 0.3 && c.r - c.b > 0.3;
}

// Goes by opacity and not colour, which relies on the picture being transparent where nothing is
// drawn. Faint edges of smoothed lines, up to a quarter opaque, do not count.
bool inked(const plat::Image& image, int x, int y) { return image.pixel(x, y).a > 0.25; }

// The middles of the inked runs along row y, from x0 to x1.
std::vector<double> inkAlong(const plat::Image& image, double y, int x0 = 0, int x1 = static_cast<int>(W)) {
  std::vector<double> middles;
  int start = -1;
  // The loop takes one step past the range, where ink is false without a pixel being read, so that
  // a run touching the edge is closed too. Inked pixels 10 to 12 start at 10 and end at 13, which
  // gives the middle 11.5.
  for (int x = x0; x <= x1; ++x) {
    const bool ink = x < x1 && inked(image, x, static_cast<int>(y));
    if (ink && start < 0) start = x;
    if (!ink && start >= 0) {
      middles.push_back((start + x) / 2.0);
      start = -1;
    }
  }
  return middles;
}

// The far edges are left out, and the coordinates are cut to whole pixels.
bool anyInk(const plat::Image& image, double x0, double y0, double x1, double y1) {
  for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
    for (int x = static_cast<int>(x0); x < static_cast<int>(x1); ++x) {
      if (inked(image, x, y)) return true;
    }
  }
  return false;
}

bool anyDot(const plat::Image& image) {
  for (int y = 0; y < image.pixelHeight(); ++y) {
    for (int x = 0; x < image.pixelWidth(); ++x) {
      if (isDot(image, x, y)) return true;
    }
  }
  return false;
}

// s counts drawn strings from the left, starting at 0, and space is the gap as a share of the
// width: 0.12 for the guitar, 0.2 for the ukulele. Guitar string 5 stands at 48 + 5 * 28.8 = 192.
double stringX(int s, double space) { return 0.2 * W + s * space * W; }
// The middle of a fret row, counted from 1. Rows are 40 pixels high here, so row 1 is at 140 and
// row 3 at 220.
double rowY(int row) { return (row * 0.125 + 0.3125) * H; }

void expectStringsAt(const plat::Image& image, double y, const std::vector<double>& shares) {
  const std::vector<double> found = inkAlong(image, y);
  // Stops this helper alone when the count is off, since the loop below indexes found by shares.
  // The caller goes on.
  ASSERT_EQ(found.size(), shares.size()) << ::testing::PrintToString(found);
  for (size_t s = 0; s < shares.size(); ++s) EXPECT_NEAR(found[s], shares[s] * W, 1.0) << "string " << s;
}

TEST_F(KOVChordDiagramTest, StringsStandAtTheirShareOfTheWidthAndOpenChordsHaveNoDots) {
  use(true);
  const plat::Image ukulele = draw(true, {0, 0, 0, 0});  // Am7, all open
  expectStringsAt(ukulele, 0.45 * H, {0.2, 0.4, 0.6, 0.8});
  EXPECT_FALSE(anyDot(ukulele));

  use(false);
  const plat::Image guitar = draw(false, {0, 2, 2, 1, 0, 0});  // E
  // At y 256 the line crosses row 4, below this chord's dots at frets 1 and 2, so the strings are
  // all it meets.
  expectStringsAt(guitar, 0.8 * H, {0.2, 0.32, 0.44, 0.56, 0.68, 0.8});
  EXPECT_TRUE(anyDot(guitar));
  const plat::Image open = draw(false, {0, 2, 2, 0, 0, 0}, 0, "Em");
  // Row 1 of string 3 is where E has its dot; Em leaves that string open.
  EXPECT_FALSE(isDot(open, stringX(3, 0.12), rowY(1)));
}

TEST_F(KOVChordDiagramTest, DotsSitInTheRowOfTheirFretOrOfTheirPlaceFromTheFirstFret) {
  use(false);
  // Strings count from 0 at the left and rows from 1 at the top.
  struct Dot {
    int string, row;
  };
  struct Case {
    Numbers fingering;
    std::vector<Dot> dots;
    std::vector<Dot> empty;
    bool number;  // the first fret stands at the left
  };
  // In the second case row = fret - 7 + 1, so fret 9 lands in row 3 and fret 8 in row 2. The empty
  // places include spots in rows that the same string could have been given by mistake.
  const Case cases[] = {
      // Frets 1 to 3 as they are: fret 3 in row 3.
      {{-1, 3, 2, 0, 1, 0}, {{1, 3}, {2, 2}, {4, 1}}, {{1, 1}, {3, 1}, {0, 3}}, false},
      // From fret 7 up, row 1 is fret 7.
      {{-1, 7, 9, 9, 8, -1}, {{1, 1}, {2, 3}, {3, 3}, {4, 2}}, {{1, 3}, {0, 1}}, true},
  };
  for (const Case& c : cases) {
    const plat::Image image = draw(false, c.fingering);
    for (const Dot& d : c.dots) {
      EXPECT_TRUE(isDot(image, stringX(d.string, 0.12), rowY(d.row))) << d.string << " row " << d.row;
    }
    for (const Dot& d : c.empty) {
      EXPECT_FALSE(isDot(image, stringX(d.string, 0.12), rowY(d.row))) << d.string << " row " << d.row;
    }
    // The muted first string's "x" above the grid.
    EXPECT_TRUE(anyInk(image, stringX(0, 0.12) - 8, 0.23 * H, stringX(0, 0.12) + 8, 0.36 * H));
    // The strip left of the first string and level with row 1 is where the number of the first
    // fret goes. It must hold ink for the shape at fret 7 and stay blank for the one starting at
    // fret 1.
    EXPECT_EQ(anyInk(image, 0, 0.3125 * H, 0.12 * W, 0.45 * H), c.number);
  }
}

TEST_F(KOVChordDiagramTest, ABarreSpansItsStringsMirroredForTheLeftHand) {
  const Numbers bm = {-1, 2, 4, 4, 3, 2};  // barre over strings 1 to 5 at fret 2
  // The lowest fret is 2 and the highest 4, so the frets stand in their own rows and the barre
  // lies in row 2, at y 180.
  const double y = rowY(2);
  // Midway between two strings, at x 62.4 here and 177.6 below, no string line can be mistaken for
  // the barre.
  const double between01 = (stringX(0, 0.12) + stringX(1, 0.12)) / 2;
  const double between45 = (stringX(4, 0.12) + stringX(5, 0.12)) / 2;

  use(false, false);
  const plat::Image right = draw(false, bm);
  // The muted string 0 lies outside the barre, so its gap to string 1 stays blank.
  EXPECT_FALSE(inked(right, static_cast<int>(between01), static_cast<int>(y)));
  EXPECT_TRUE(inked(right, static_cast<int>(between45), static_cast<int>(y)));
  EXPECT_TRUE(isDot(right, stringX(5, 0.12), y));

  use(false, true);
  const plat::Image left = draw(false, bm);
  // Mirrored, string s is drawn at place 5 - s: the barre covers places 0 to 4, and the blank gap
  // moves to the right.
  EXPECT_TRUE(inked(left, static_cast<int>(between01), static_cast<int>(y)));
  EXPECT_FALSE(inked(left, static_cast<int>(between45), static_cast<int>(y)));
  EXPECT_TRUE(isDot(left, stringX(0, 0.12), y));  // the last string drawn first
  EXPECT_TRUE(anyInk(left, stringX(5, 0.12) - 8, 0.23 * H, stringX(5, 0.12) + 8, 0.36 * H));  // its "x"
}

TEST_F(KOVChordDiagramTest, ACapoBarLowShapesOrItsNumberBelow) {
  // The capo is set in the defaults and again in the fingering's own config by draw().
  use(false, false, 1);
  // A's shape behind a capo at 1: Bb, the bar across row 1.
  const plat::Image bar = draw(false, {-1, 1, 3, 3, 3, 1}, 1, "Bb");
  // x 50 is just right of string 0, which is muted here, so ink there comes from the bar and not
  // from a dot or the string's line.
  EXPECT_TRUE(inked(bar, static_cast<int>(0.21 * W), static_cast<int>(rowY(1))));
  EXPECT_TRUE(anyInk(bar, 0.3 * W, 0.88 * H, 0.7 * W, H));  // "Capo1"
  EXPECT_FALSE(anyInk(bar, 0, 0.3125 * H, 0.12 * W, 0.45 * H));
}

TEST_F(KOVChordDiagramTest, WithoutASolutionTheGridSaysNotFound) {
  use(false);
  const auto diagram = KOVChordDiagram::kovChordDiagram("C", {W, H});
  // The diagram was made from a chord name and may have found a solution for it; this clears it.
  diagram->setSol(std::nullopt);
  // With no solution to count from, the six strings still follow from the guitar set by use().
  EXPECT_EQ(diagram->numOfStrings(), 6);
  const plat::Image image = plat::renderView(*diagram, 1.0);
  expectStringsAt(image, 0.45 * H, {0.2, 0.32, 0.44, 0.56, 0.68, 0.8});
  // y 292 runs through the message. Its first and last inked runs average to its middle, which may
  // be 6 pixels off 120 as letters differ in shape.
  const std::vector<double> text = inkAlong(image, 0.875 * H + 12);
  ASSERT_FALSE(text.empty());
  EXPECT_NEAR((text.front() + text.back()) / 2, 0.5 * W, 6);
  EXPECT_FALSE(anyDot(image));
}

TEST_F(KOVChordDiagramTest, TitlesPutChordSignsInPlaceOfTheirWords) {
  struct Case {
    const char* chord;
    const char* title;
  };
  const Case cases[] = {
      {"Caug7", "C\u00C07"}, {"Cmaj7sus4", "C\u00C47\u00C14"}, {"Cadd9", "C\u00C29"},
      {"Bdim7", "B\u00C37"}, {"Cmmaj7", "Cm\u00C47"},          {"Am7", "Am7"},
  };
  use(false);
  for (const Case& c : cases) {
    EXPECT_EQ(KOVChordDiagram::processNameForShow(c.chord), c.title) << c.chord;
    EXPECT_EQ(KOVChordDiagram::kovChordDiagram(c.chord, {W, H})->chordDiagramTitle().text(), c.title) << c.chord;
  }
  const auto diagram = KOVChordDiagram::kovChordDiagram("Cmaj7sus4", {W, H});
  const plat::UILabel& title = diagram->chordDiagramTitle();
  EXPECT_EQ(title.frame(), (plat::CGRect{0, 0, W, 0.375 * H}));
  EXPECT_EQ(title.font().family, "Hero");
  // The title is 120 points high, and 120 / 2.2 = 54.5 rounds to 55.
  EXPECT_EQ(title.font().size, std::round(0.375 * H / 2.2));
  // Too wide for the width: shrunk, but not below half.
  diagram->setChordName("Cmaj7sus4/Gmaj7sus4/Cmaj7sus4/G");
  // drawnStyle() tells the size after fitting: this name is long enough to reach the lower limit,
  // 55 / 2 = 27.5.
  EXPECT_EQ(title.drawnStyle().font.size, std::round(0.375 * H / 2.2) / 2);
}

TEST_F(KOVChordDiagramTest, ReferencePictures) {
  struct Case {
    const char* chord;
    bool ukulele;
    int capo;
    const char* file;
  };
  const Case cases[] = {
      {"C", false, 0, "music_tools/diagram-c-guitar@2x.png"},
      {"C", true, 0, "music_tools/diagram-c-ukulele@2x.png"},
      {"F", false, 0, "music_tools/diagram-f-barre@2x.png"},
      {"C", false, 2, "music_tools/diagram-c-capo@2x.png"},
  };
  bool wrote = false;
  for (const Case& c : cases) {
    use(c.ukulele, false, c.capo);
    const auto diagram = KOVChordDiagram::kovChordDiagram(c.chord, {W, H});
    // Without a solution the picture would be the bare grid, so the case ends before it is
    // compared or written.
    ASSERT_TRUE(diagram->sol()) << c.file;
    bool written = false;
    // An empty string means the picture matches. written comes back true when the reference was
    // written in this run.
    EXPECT_EQ(testsupport::compareWithReference(plat::renderView(*diagram, 2.0), c.file, written), "");
    wrote = wrote || written;
  }
  // A reference just written has not been compared with anything, so the run counts as skipped and
  // not as passed.
  if (wrote) GTEST_SKIP() << "wrote the references";
}

// The notes reach the shared chord player's channel, last string first
// with the left hand. The sound engine plays on the paced file back end,
// the run loop kept in step with its cycles.
TEST_F(KOVChordDiagramTest, PlayingByNotesFollowsTheHandAndTheInstrument) {
  testsupport::TempDir dir;
  plat::AudioBackend backend;
  backend.kind = plat::AudioBackend::Kind::File;
  backend.outputFile = dir / "chord.wav";
  backend.paced = true;
  // The back end is chosen, and the recorder installed in the sampler's place, before the sound
  // engine is asked for and started.
  ASSERT_EQ(plat::AudioBackend::select(backend), noErr);
  tones::installNoteRecorder(KOVSamplerDescription());
  KOVSoundEngineSettings::sharedSoundEngineSettings().setUseInput(false);
  AGAudioController& controller = KOVSoundEngine::sharedSoundEngine().mainAudioController();
  if (!controller.running()) controller.start();
  ASSERT_TRUE(controller.running());

  // Notes by string, lowest first, with -1 for a muted string. They are expected 12 higher: 48
  // arrives as 60.
  const Numbers c = {-1, 48, 52, 55, 60, 64};
  struct Case {
    bool left;
    std::vector<UInt32> sent;
  };
  for (const Case& k : {Case{false, {60, 64, 67, 72, 76}}, Case{true, {76, 72, 67, 64, 60}}}) {
    use(false, k.left);
    // The log is shared by both cases, so the first hand's notes must not be counted with the
    // second's.
    tones::NoteRecorder::log().clear();
    const double start = plat::hostTimeSeconds();
    // The return value is the strum's length: five sounding strings at 0.05 s each make 0.25 s,
    // and the muted one adds nothing.
    EXPECT_DOUBLE_EQ(KOVChordDiagram::playChordByNotes(c, false), 5 * 0.05);
    // Half a second is twice the strum. Each turn lets one audio cycle pass and then runs the run
    // loop up to that cycle's end, so timed notes are sent in step with the audio.
    while (plat::hostTimeSeconds() < start + 0.5) {
      const auto end = plat::AudioBackend::nextPacedCycle();
      ASSERT_TRUE(end);
      plat::RunLoop::current().runUntil(plat::hostTicksToSeconds(*end));
    }
    std::vector<UInt32> ons;
    for (const auto& s : tones::NoteRecorder::log()) {
      // 144 is the MIDI note-on status for the first channel, and data1 is the note number. Other
      // messages are passed over.
      if (s.status == 144) ons.push_back(s.data1);
    }
    EXPECT_EQ(ons, k.sent) << (k.left ? "left" : "right");
  }
  // Type 2 is neither of the two that use() sets; nothing is played for it, and the length is 0.
  // TearDown puts the type back.
  KOVChordDefaultArgs::sharedArgs().setPlayerType(2);
  EXPECT_EQ(KOVChordDiagram::playChordByNotes(c, false), 0);
  // The engine stops before its back end is changed, and then the regular sampler is registered
  // again in place of the recorder.
  controller.stop();
  plat::AudioBackend::select({});
  plat::registerSamplerUnitType();
}

}  // namespace
