#pragma once
// The program's command line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/IndexPath.h"

struct ZelvoCommandLine {
  bool help = false;
  // Routine engine log lines go to stderr only when asked for.
  bool verbose = false;
  // Empty: the live input.
  std::string input;
  // List the capture devices and stop.
  bool listDevices = false;
  // The capture device of the live input, as listed (in any case, or a part
  // of the name that fits one device only); empty: the default.
  std::string device;
  // The input channel that feeds the tuner, counted from 1, chosen as on
  // the input page (and, like there, not stored); none: a device's first
  // channel, or a recording's channels mixed.
  std::optional<int> channel;
  // Settings to store before the tuner starts, as the settings pages would;
  // every one is checked while parsing, so that a mistake stores none.
  std::optional<float> a4;
  std::optional<plat::IndexPath> temperament;
  std::optional<int> transposition;
  std::optional<plat::IndexPath> notation;
  // The tile the main screen shows: 0 needle, 1 coarse, 2 strobe, 3 curve,
  // 4 spectrum curve, 5 spectrogram (the tile chooser's indices); stored as the
  // settings do.
  std::optional<int> tile;
  // Learn A4 from the recording on the concert-pitch page instead of
  // printing the tile's lines: the page's reading at each overlay update,
  // then the A4 stored or refused.
  bool learnA4 = false;
  // Inter-app audio whatever the device, with the Data Bus endpoint named
  // interAppName (empty: the bundle's name).
  bool interApp = false;
  std::string interAppName;
  // Play the reference tone on this note as the tone mode's play button
  // does (the note stored as the tone page's choice): semitone 0-11 from C
  // and octave 0-8.
  struct Note {
    int32_t note = 0, octave = 0;
  };
  std::optional<Note> tone;
  // Where to write the screen as PNG when a recording ends; empty: nowhere.
  std::string snapshot;
  // Where to record what the tuner hears (.wav, .aif/.aiff or .m4a); empty:
  // nowhere.
  std::string record;
  // A window shows the screen unless told not to (or no display exists).
  bool noWindow = false;
  int scale = 2;  // window pixels per point
  int screenHeight = 480;  // points; 320 wide
  // A 768 x 1024 point tablet screen, the main screen shown at twice its
  // size; its window takes 1 pixel per point unless --scale says otherwise.
  bool tablet = false;

  // A recording paces the run by the real clock even without a window when
  // the program plays, or may be connected to other programs (a hub can
  // connect it at any time), which run in real time.
  bool realTimeWithoutWindow() const { return tone || interApp; }

  // Parses argv; on a mistake answers nullopt and says why in *error.
  static std::optional<ZelvoCommandLine> parse(const std::vector<std::string>& args, std::string* error);
  // The audio file type a --record name asks for by its extension; 0 for
  // one that cannot be recorded.
  static uint32_t recordFileType(const std::string& path);
  // The --help text; it lists the temperaments and notations of the tables.
  static std::string usage();
};

// `text` in lower case (ASCII letters), for names matched without regard to case.
std::string lowerCase(std::string text);

// A note written as a letter, an optional # or b, and an octave 0-8 ("A4",
// "C#3", "Bb2"); nullopt for anything else.
std::optional<ZelvoCommandLine::Note> parseNoteName(const std::string& text);
