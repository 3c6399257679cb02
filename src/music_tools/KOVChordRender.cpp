/*
 * Takes the process's shared sound engine over for one rendering: selects a file back end, starts
 * the controller, lets the shared player queue the chord, then alternates between audio cycles and
 * the run loop until the chord has died away. Once the controller has been asked to start, both
 * ways out select a default-constructed back end again.
 */
#include "music_tools/KOVChordRender.h"

#include "audio_engine/AGAudioController.h"
#include "audio/AudioBackend.h"
#include "foundation/Error.h"
#include "foundation/RunLoop.h"
#include "music_tools/KOVChordDefaultArgs.h"
#include "music_tools/KOVChordPlayer.h"
#include "sys/HostTime.h"
#include "tuner/KOVSoundEngine.h"
#include "tuner/KOVSoundEngineSettings.h"

namespace {

// After the last note starts: its sustain and its release.
constexpr double kTail = 3.5;

}  // namespace

std::optional<double> KOVRenderChord(const std::vector<int>& notes, int64_t playerType, bool arpeggio,
                                     const std::string& path, std::string& error,
                                     const std::function<bool()>& stop) {
  plat::AudioBackend backend;
  backend.kind = plat::AudioBackend::Kind::File;
  backend.outputFile = path;
  backend.paced = true;
  if (plat::AudioBackend::select(backend) != noErr) {
    error = plat::AudioBackend::lastError();
    return std::nullopt;
  }
  // Nothing is captured: the chord is all there is to hear.
  KOVSoundEngineSettings::sharedSoundEngineSettings().setUseInput(false);
  AGAudioController& controller = KOVSoundEngine::sharedSoundEngine().mainAudioController();
  if (!controller.running()) controller.start();
  if (!controller.running()) {
    // Falls through three sources so that a failed start leaves some text in `error`; an empty one
    // would read as a stop asked for by the caller.
    error = plat::AudioBackend::lastError();
    if (error.empty() && controller.lastError()) error = controller.lastError()->localizedDescription();
    if (error.empty()) error = "cannot start the audio device";
    plat::AudioBackend::select({});
    return std::nullopt;
  }
  // Must come before playNotes(): the player reads this shared type to choose its octave shift,
  // while sharedPlayer() only picks the bank.
  KOVChordDefaultArgs::sharedArgs().setPlayerType(playerType);
  KOVChordPlayer& player = KOVChordPlayer::sharedPlayer(playerType);
  const double start = plat::hostTimeSeconds();
  const double time = player.playNotes(notes, arpeggio);
  plat::RunLoop& loop = plat::RunLoop::current();
  bool stopped = false;
  // A three-note strum answers 0.15 s, so the loop runs to 3.65 s after `start`. With every string
  // muted the time is 0 and 3.5 s are still written.
  while (plat::hostTimeSeconds() < start + time + kTail) {
    if (stop && stop()) {
      stopped = true;
      break;
    }
    const auto end = plat::AudioBackend::nextPacedCycle();
    if (!end) break;
    loop.runUntil(plat::hostTicksToSeconds(*end));
  }
  controller.stop();  // closes the file, its sizes those of what it holds
  // Read before the next line selects another back end. It also empties `error` when the output
  // did not fail.
  error = plat::AudioBackend::outputFailure();
  plat::AudioBackend::select({});
  if (!error.empty() || stopped) return std::nullopt;
  return time;
}
