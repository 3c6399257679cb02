#pragma once
// Note names for a music display: four fixed styles, names from a notation
// text ("C/C#/D/.../B"), and a note spelt as a degree of a scale in a major
// key, or named as the interval it is ("b3", "#11", "R" for the root).
//
// Key rows: the seven letter names of a major scale, rows 0 to 11 by the
// tonic's pitch class, rows 12 to 16 the other spellings of Db, D#, Gb, G#
// and A#. A scale string lists components separated by ",": a degree ("5"),
// an accidental and a degree ("b3", "#4") or an accidental and two digits
// ("#11" is degree 4, any other two digits degree 6).
//
// Whatever lies outside a table (a negative note, a short notation text, a
// key row outside 0 to 16, a degree with no place in a row) answers none or
// the default-style name, as each method says; nothing is read past a table.

#include <optional>
#include <string>
#include <string_view>

#include "foundation/Value.h"

class KOVNotationUtils {
 public:
  // Made once; reads the bundle's "NotationTable" (logged when it cannot).
  static KOVNotationUtils& sharedNotationUtils();
  const plat::Value& data() const { return data_; }

  // The name of the note's pitch class; none for a negative note (logged).
  static std::optional<std::string> formatAllNote(int note);      // "C#(Db)"
  static std::optional<std::string> formatDefaultNote(int note);  // C# Eb F# Ab Bb
  static std::optional<std::string> formatSharpNote(int note);
  static std::optional<std::string> formatFlatNote(int note);
  // The name at the note's place in a notation text of 12 names; none (logged)
  // without a text, for a negative note or a text with fewer names.
  static std::optional<std::string> formatNote(int note, const std::optional<std::string_view>& notation);
  // useNote: the default-style name; else the interval over the key in the
  // chromatic degrees 1,#1,2,b3,3,4,#4,5,b6,6,b7,7.
  static std::optional<std::string> formatDefaultNote(int note, int key, bool useNote);
  // The note spelt as a degree of the scale in the key row `keyRow`; the
  // default-style name when no component fits, the row is outside 0 to 16 or
  // the degree has no place in it.
  static std::optional<std::string> formatScaleNote(int note, int key,
                                                    const std::optional<std::string_view>& scaleString, int keyRow);
  // The fitting component, "R" for "1", "1" when none fits.
  static std::string formatIntervals(int note, int key, const std::optional<std::string_view>& scaleString);
  // useNote: formatScaleNote in the row whose first name is keyName (else the
  // key's own row); without: formatIntervals.
  static std::optional<std::string> formatNotesAndKeyName(int note, int key, std::string_view componentString,
                                                          bool useNote, const std::optional<std::string_view>& keyName);
  // A major key on pitch class 1 spelt as Db, a minor key on 8 as G#.
  static std::optional<std::string> formatNotesUseMajor(int note, int key, std::string_view componentString,
                                                        bool useNote, bool useMajor);

  // Semitones of a degree above the tonic ("1" 0 ... "7" 11; else 0).
  static int getNoteIdx(char degree);
  // Place of a degree in a key row ("1".."7" 0..6, "9" 1; "8" and others 7,
  // which is past the row).
  static int getSimpleNoteIdx(char degree);

 private:
  KOVNotationUtils();
  plat::Value data_;
};
