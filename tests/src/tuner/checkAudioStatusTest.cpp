/*
 * Pins down the return value and the exact log text of checkAudioStatus(). Status 0 returns true
 * and logs nothing; each other status in the table returns false and logs one entry with the
 * label, the code and, for some codes, a name. The log is captured in memory and compared as whole
 * strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "testsupport/LogCapture.h"
#include "tuner/checkAudioStatus.h"

TEST(checkAudioStatusTest, ZeroPassesSilently) {
  testsupport::LogCapture log;
  EXPECT_TRUE(checkAudioStatus(0, "AUGraphStart"));
  EXPECT_TRUE(log.lines().empty());
}

TEST(checkAudioStatusTest, FailuresAreReportedAndHandedBack) {
  // Spaces and line feeds around the names differ from code to code and are compared exactly, so
  // they must not be evened out. The four-character rows include both ends of the printable range,
  // 0x20 and 0x7e.
  const struct {
    int32_t status;
    const char* label;
    const char* expected;
  } cases[] = {
      {-10851, "AUGraphNodeInfo", "Error: AUGraphNodeInfo (-10851)\n kAudioUnitErr_InvalidPropertyValue"},
      {-10879, "a", "Error: a (-10879)\n kAudioUnitErr_InvalidProperty"},
      {-10874, "a", "Error: a (-10874)\n kAudioUnitErr_TooManyFramesToProcess"},
      {-10871, "a", "Error: a (-10871)\n kAudioUnitErr_InvalidFile"},
      {-10865, "a", "Error: a (-10865)\n kAudioUnitErr_PropertyNotWritable"},
      {-10864, "a", "Error: a (-10864)\nError:kAUGraphErr_InvalidAudioUnit \n"},
      {-10860, "a", "Error: a (-10860)\nError:kAUGraphErr_NodeNotFound \n"},
      {-10859, "a", "Error: a (-10859)\n kAudioToolboxErr_TrackIndexError "},
      {-10855, "a", "Error: a (-10855)\n kAudioToolboxErr_IllegalTrackDestination"},
      {-10852, "a", "Error: a (-10852)\n kAudioToolboxErr_InvalidPlayerState"},
      {-10847, "a", "Error: a (-10847)\n kAudioUnitErr_Unauthorized"},
      {-10846, "a", "Error: a (-10846)\n kAudioToolboxErr_InvalidSequenceType "},
      {-10843, "a", "Error: a (-10843)\nkMIDIIDNotUnique "},
      {-10832, "a", "Error: a (-10832)\nkMIDIWrongEndpointType"},
      {-10830, "a", "Error: a (-10830)\nkMIDIInvalidClient "},
      // Codes without a name: only the first line.
      {-10873, "MusicPlayerStart", "Error: MusicPlayerStart (-10873)\n"},
      {-10869, "a", "Error: a (-10869)\n"},
      {-10845, "a", "Error: a (-10845)\n"},
      {-10844, "a", "Error: a (-10844)\n"},
      {-10880, "a", "Error: a (-10880)\n"},
      {-10829, "a", "Error: a (-10829)\n"},
      {-50, "AudioUnitSetProperty", "Error: AudioUnitSetProperty (-50)\n"},
      {1, "a", "Error: a (1)\n"},
      // Four printable bytes show as characters.
      {0x666d743f, "ExtAudioFileOpenURL", "Error: ExtAudioFileOpenURL ('fmt?')\n"},
      {0x20202020, "a", "Error: a ('    ')\n"},
      {0x7e212121, "a", "Error: a ('~!!!')\n"},
      // Three printable bytes are not enough.
      {0x666d7400, "a", "Error: a (1718449152)\n"},
      {static_cast<int32_t>(0x8066643f), "a", "Error: a (-2140773313)\n"},
  };
  // One log entry each, which the log ends with a line feed.
  testsupport::LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // One capture serves the whole table, so it is emptied before each call to keep the count of
    // entries at one.
    log.clear();
    EXPECT_FALSE(checkAudioStatus(c.status, c.label));
    const std::vector<std::string> entries = log.lines();
    // ASSERT, because entries[0] is read below.
    ASSERT_EQ(entries.size(), 1u);
    std::string expected = c.expected;
    // Only the last line feed goes, as the log ends the entry itself. "Error: a (1)\n" loses its
    // only one, while a text with a name keeps the one in its middle.
    if (expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(entries[0], expected);
  }
}
