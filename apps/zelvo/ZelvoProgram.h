#pragma once
// The program's own parts of the start-up that main() runs in order: it
// stores the options as the settings pages would, decides whether a window
// shows the screen, selects the audio back end, checks that the launch
// started the audio, and then runs the main loop. At each tick of the main
// screen's display loop at which the tile showed the result it prints what
// the tile shows.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "ZelvoCommandLine.h"

class AGRecorder;
class KOVCalibView;
class KOVViewControlerForiPad;
class ViewController;
namespace plat {
class UIWindow;
class Window;
}  // namespace plat

class ZelvoProgram {
 public:
  explicit ZelvoProgram(ZelvoCommandLine commandLine);
  ~ZelvoProgram();

  // Prints the input page's sections (devices, audio sources, channels),
  // the chosen rows checked; the exit status.
  int listDevices();
  // Selects the live back end and the capture device the command line
  // names, before anything is stored: an unknown device is a mistake on the
  // command line. 0, or the exit status of what failed.
  int selectLiveInput();
  // With --record or --snapshot: refuses an output that names the
  // recording read, one of the bundle's files or the other output, by
  // whatever name or link (status 2, in one line, before anything is opened
  // for writing); 0 otherwise.
  int checkOutputs();
  // With --channel: refuses a channel the input does not have (status 2,
  // before anything is stored); 0 otherwise.
  int checkChannel();
  // With --snapshot: a file that cannot be written there (no such folder)
  // fails the start, before anything is stored or printed. False after an
  // error written to stderr.
  bool checkSnapshot();

  // Each false after an error written to stderr. A new version's first
  // start stores its defaults here, before the options.
  bool storeSettings();
  // After the start-up's settings were written, and again after the end's
  // write: false, after one line (said once) naming the settings file and
  // the reason, when options of the command line that are stored could be
  // neither stored nor kept for the next run (a read-only or full home);
  // the run goes on with them for this run only, and ends with status 1.
  // True otherwise, the write's own warning left to the log.
  bool settingsKept();
  // Opens the window when one is wanted and a display exists; answers
  // whether it shows (a recording then plays in real time).
  bool openWindow();
  bool selectRecording();
  bool audioStarted();
  // With --channel: chooses it on the input page, once the launch has named
  // the page's audio controller.
  void chooseChannel();
  // With --record: records the tuner's input into the file until the run
  // ends. False after an error written to stderr.
  bool startRecording();

  // Runs until the recording ends, Ctrl-C (the line being printed is
  // finished first) or the window is closed, then writes --snapshot; the
  // exit status. On a new
  // version's first start the screen shows what's new first.
  int run(const std::shared_ptr<ViewController>& screen);

  // The line the tile shows, read from its labels: time, note, then cents,
  // frequency and colour (needle) or instruction and colour (coarse); empty
  // for a tile that shows no note.
  static std::string tileLine(double seconds, const ViewController& screen);
  static std::string spectrumTileLine(const char* time, const ViewController& screen);

 private:
  // The cycles that read input.
  uint64_t runPaced();
  void runRealTime();
  void runLive();
  // With --device: chooses the capture device it names, as a tap on its row
  // of the input page; 2 after the usual line when none fits.
  int chooseNamedDevice();
  // The time into the input, in seconds, that a printed line carries.
  double inputSeconds() const;
  // The window's close button was pressed.
  bool windowClosed() const;
  // Writes --snapshot, after the screen's last moves settled when `settle`
  // is set; false after an error written to stderr.
  bool writeSnapshot(ViewController& screen, bool settle);
  // Ends the run once a printed line could not be written (nobody reads
  // them any more: a closed pipe); the end says so.
  void stopWhenUnread();
  // Ends the run at the next turn of its loop, whichever kind it is.
  void stopEarly();
  // The R key: portrait to landscape and back, as far as the screen allows.
  void turnDevice();
  int fail(const std::string& message);
  // Completes the --record file; false when writing it failed.
  bool finishRecording();
  // Says the recording's first failure, in one line.
  void recordingFailed(const std::string& why);
  // --learn-a4: the concert-pitch page over the screen, detecting; then its
  // confirm and what came of it (the exit status).
  void openCalibration(const std::shared_ptr<ViewController>& screen);
  int finishLearning();

  ZelvoCommandLine line_;
  std::shared_ptr<plat::UIWindow> root_;
  std::unique_ptr<plat::Window> window_;
  // The tablet's scaling container around the main screen.
  std::shared_ptr<KOVViewControlerForiPad> container_;
  double inputStart_ = 0;  // host seconds
  bool published_ = false;
  bool settingsFailureSaid_ = false;
  bool newVersion_ = false;  // this start is the version's first
  std::shared_ptr<AGRecorder> recorder_;
  bool recordFailed_ = false;
  std::shared_ptr<KOVCalibView> calibration_;
  float learnt_ = 0;        // the learnt A4, once a finish filled the entry
  bool stopEarly_ = false;  // the run has what it came for
  bool deviceLost_ = false;  // the live device stopped on its own
  std::string restartFailure_;  // the line that says why a restart failed
};
