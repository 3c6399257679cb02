/*
 * Turns an audio call's status into a yes or no for the caller and logs each failure. The code is
 * written as four characters or as a number by codeText, and a table indexed by distance from its
 * lowest code adds a name where one is known.
 */
#include "tuner/checkAudioStatus.h"

#include <string>

#include "foundation/SystemLog.h"

namespace {

// The texts of the known codes, -10879 up to -10830; nullptr where a code
// has none. Spaces and line ends are part of the texts.
constexpr const char* kNames[] = {
    " kAudioUnitErr_InvalidProperty",                 // -10879
    " kAudioUnitErr_InvalidParameter",                // -10878
    " kAudioUnitErr_InvalidElement",                  // -10877
    " kAudioUnitErr_NoConnection",                    // -10876
    " kAudioUnitErr_FailedInitialization",            // -10875
    " kAudioUnitErr_TooManyFramesToProcess",          // -10874
    nullptr,                                          // -10873
    nullptr,                                          // -10872
    " kAudioUnitErr_InvalidFile",                     // -10871
    nullptr,                                          // -10870
    nullptr,                                          // -10869
    " kAudioUnitErr_FormatNotSupported",              // -10868
    " kAudioUnitErr_Uninitialized",                   // -10867
    " kAudioUnitErr_InvalidScope",                    // -10866
    " kAudioUnitErr_PropertyNotWritable",             // -10865
    "Error:kAUGraphErr_InvalidAudioUnit \n",          // -10864
    "Error:kAUGraphErr_CannotDoInCurrentContext \n",  // -10863
    "Error:kAUGraphErr_OutputNodeErr \n",             // -10862
    "Error:kAUGraphErr_InvalidConnection \n",         // -10861
    "Error:kAUGraphErr_NodeNotFound \n",              // -10860
    " kAudioToolboxErr_TrackIndexError ",             // -10859
    " kAudioToolboxErr_TrackNotFound ",               // -10858
    " kAudioToolboxErr_EndOfTrack ",                  // -10857
    " kAudioToolboxErr_StartOfTrack ",                // -10856
    " kAudioToolboxErr_IllegalTrackDestination",      // -10855
    " kAudioToolboxErr_NoSequence ",                  // -10854
    " kAudioToolboxErr_InvalidEventType",             // -10853
    " kAudioToolboxErr_InvalidPlayerState",           // -10852
    " kAudioUnitErr_InvalidPropertyValue",            // -10851
    " kAudioUnitErr_PropertyNotInUse",                // -10850
    " kAudioUnitErr_Initialized",                     // -10849
    " kAudioUnitErr_InvalidOfflineRender",            // -10848
    " kAudioUnitErr_Unauthorized",                    // -10847
    " kAudioToolboxErr_InvalidSequenceType ",         // -10846
    nullptr,                                          // -10845
    nullptr,                                          // -10844
    "kMIDIIDNotUnique ",                              // -10843
    "kMIDIObjectNotFound ",                           // -10842
    "kMIDIWrongThread ",                              // -10841
    "kMIDISetupFormatErr ",                           // -10840
    "kMIDIServerStartErr ",                           // -10839
    "kMIDIMessageSendErr ",                           // -10838
    "kMIDINoCurrentSetup ",                           // -10837
    "kMIDIWrongPropertyType ",                        // -10836
    "kMIDIUnknownProperty ",                          // -10835
    "kMIDIUnknownEndpoint ",                          // -10834
    "kMIDINoConnection ",                             // -10833
    "kMIDIWrongEndpointType",                         // -10832
    "kMIDIInvalidPort ",                              // -10831
    "kMIDIInvalidClient ",                            // -10830
};
// Subtracting this gives the table index: -10879 is entry 0, -10868 is entry 11 and -10830 is
// entry 49.
constexpr int32_t kFirstNamed = -10879;
// One entry for each code from -10879 to -10830, both included. A line dropped or added would
// shift every name after it, so gaps must stay as nullptr.
static_assert(sizeof kNames / sizeof kNames[0] == 50);

// Plain ASCII from space to tilde, whatever the locale. The unsigned parameter keeps bytes from
// 0x80 up from turning negative.
bool printable(unsigned char c) { return c >= 0x20 && c < 0x7f; }

// Many audio codes are four characters packed into an integer, first character in the highest
// byte. So 1718449215, which is 0x666D743F, reads 'fmt?', while -50 has 0xFF as its top byte and
// stays a number. The codes in kNames are small negatives too, so they come out as numbers.
std::string codeText(int32_t status) {
  const auto bits = static_cast<uint32_t>(status);
  const unsigned char bytes[4] = {static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
                                  static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
  if (printable(bytes[0]) && printable(bytes[1]) && printable(bytes[2]) && printable(bytes[3])) {
    std::string text = "'";
    // The length is given because the four bytes have no terminating zero.
    text.append(reinterpret_cast<const char*>(bytes), 4);
    text += '\'';
    return text;
  }
  return std::to_string(status);
}

}  // namespace

// For status -10868 and label "Start" the entry is "Error: Start (-10868)", with "
// kAudioUnitErr_FormatNotSupported" on the next line. A null label is written as empty text.
bool checkAudioStatus(int32_t status, const char* label) {
  // Zero alone is success; positive codes count as failures just as negative ones do.
  if (status == 0) return true;
  // A failed audio call is reported and handed back; it does not end the
  // process, so the caller can skip what depended on it.
  // One log entry; a code's name follows on a line of its own (the log ends
  // the entry with the line feed a name may carry).
  std::string entry = std::string("Error: ") + (label != nullptr ? label : "") + " (" + codeText(status) + ")";
  // Widened to 64 bits first, because a large positive status plus 10879 would overflow 32 bits.
  const int64_t index = int64_t{status} - kFirstNamed;
  // Both bounds are tested before the table is read, and a gap is treated like an unknown code:
  // the entry keeps its first line only.
  if (index >= 0 && index < static_cast<int64_t>(sizeof kNames / sizeof kNames[0]) && kNames[index] != nullptr) {
    entry += '\n';
    entry += kNames[index];
    // Only the graph error texts end in a line feed; removing it avoids a blank line after the
    // entry.
    if (entry.back() == '\n') entry.pop_back();
  }
  plat::systemLog(entry);
  return false;
}
