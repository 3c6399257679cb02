#pragma once
// Where the program is put together. The launch creates the shared services
// of the application core in a fixed order, each through its shared
// accessor, so that nothing important comes to life as a side effect of a
// first read elsewhere:
//
//   0a. with $ZELVO_ANALYTICS_URL (the first analytics client's report
//      address) or $ZELVO_ORIVO_URL (the second one's base address) set,
//      the clients are aimed at those collectors before they start;
//   0. the settings hub (DUDIzi) with the program's facts, the analytics
//      keys (the first client is ZephraHubClient, which the hub starts; the
//      second is a recording stand-in until the analytics module provides
//      it) and the texts; making it seeds the configuration cache
//      and makes the library's utilities;
//   0b. with $ZELVO_CONTENT_SERVICE set (an http://host:port address), that
//      content service is named for the "config" files, which the services
//      library's activation hook then asks for;
//   1. the sound engine's settings turn the reverb off: the sound engine,
//      made in step 2, adds a reverb to its player group only while it is on;
//   2. the audio wiring (KOVZELAudioController): it makes and starts the
//      sound engine with the one audio controller, the tuner as the input
//      receiver and the reference tone as a channel; the settings model
//      then reads the tuner's levels;
//   3. the preset-file observer (KOVZELDownloadFileManager);
//   then the main screen (ViewController): it stores the first start's and
//   a new version's defaults, builds its tile and starts its display loop;
//   the version is then recorded as started;
//   4. the user's tuning: the settings model takes charge of the tuner
//      settings, which rebuild the frequency map from the stored A4,
//      temperament and transposition, and the reference tone follows that
//      map from then on.
//
// Around them: the audio-session utility comes right after step 0 (it counts
// the inputs from then on); the idle timer is switched off after step 3, so the
// window keeps the screen awake; last, the delegate becomes the application
// object's and listens for new input devices (kEvAudioInputAdded), which it
// announces, offering the choice of one channel on a multichannel device.
// After step 2 it also observes store links ("evJumpTo").
//
// Lifecycle, as the application object calls it: resigning stops the main
// screen's display loop and finishes pending GL drawing; the background
// stops the audio unless an inter-app connection is live; the foreground
// starts it again; becoming active restarts the display loop and asks the
// services library for the rating tip, over the window's root controller;
// terminating writes the own temperaments another program's lock kept back
// and starts the end's bound, within which finishUploads lets the first
// analytics client's reports in flight be answered.
// Main thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "ui/UIApplication.h"

class KOVReferenceTone;
class KOVZELAudioController;
class ViewController;

class AppDelegate : public plat::UIApplicationDelegate {
 public:
  AppDelegate();
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The launch sequence above; answers true. A second call finds everything
  // made and makes nothing.
  bool applicationDidFinishLaunchingWithOptions();

  // The services the launch made, by name, in the order it made them.
  const std::vector<std::string>& launched() const { return launched_; }
  // The audio wiring made by the launch; null before it.
  KOVZELAudioController* audioController() const { return audioController_; }
  KOVReferenceTone* referenceTone() const { return referenceTone_.get(); }
  // The main screen; null before the launch.
  ViewController* viewController() const { return viewController_.get(); }
  const std::shared_ptr<ViewController>& viewControllerPointer() const { return viewController_; }

  void applicationWillResignActive() override;
  void applicationDidEnterBackground() override;
  void applicationWillEnterForeground() override;
  void applicationDidBecomeActive() override;
  // Every end of a run comes here: it marks when the end began, from which
  // the report posts in flight get their bound (finishUploads).
  void applicationWillTerminate() override;
  // A file handed to the program ("file://…", as a file dropped on the
  // window) makes the main screen's settings button fully transparent;
  // answers whether the URL was a file's. Other URLs change nothing.
  bool applicationOpenURL(const std::string& url) override;

  // Whether an inter-app connection is live, as the background handler
  // asks; the audio wiring's answer unless replaced (tests script it).
  void setInterAppConnected(std::function<bool()> connected) { interAppConnected_ = std::move(connected); }

  // On "evJumpTo" (user info {"url": link}): logs "NotifAD_Click_URL" and
  // opens the link. There is no store sheet here to show the item in, and
  // this is the one handler of the post that opens it, so a link opens once.
  void jumpToStore(const plat::Value& userInfo);
  // The item number of a link to the store's domain ("…id<digits>"); 0
  // when it names none.
  static int64_t storeItemNumber(const std::string& link, const std::string& storeDomain);

  // How long the end of a run lets the first analytics client's reports be
  // answered, counted from the will-terminate move: the second client's
  // wait for its queues there is part of it, not added to it. No lock wait
  // spends it: from that move on, the analytics stores wait for no other
  // program's lock (a change it holds back, such as the removal of a
  // report the collector accepted, waits in the process's pending file).
  static constexpr std::chrono::milliseconds kEndUploadsWait{2000};
  // At the end of a run, after the will-terminate move: the main run loop's
  // posted blocks turn until every report post the run started or queued
  // has failed or had its answer applied (its block then removed, so no
  // later run sends it again), within what remains of kEndUploadsWait.
  // A post not answered by then stays listed and goes again next time.
  void finishUploads();

  // At the end of a run, before it leaves the active state (and again at
  // the will-terminate move): the end's bound is for the reports' answers,
  // so from now on no analytics store waits for another program's lock; a
  // change it holds back waits in the process's pending file for the end's
  // writer (plat::writePendingChanges) or the next run.
  static void analyticsStoresWaitForNoLock();

  // From any thread, once the program will not wait for the network any
  // more (an interrupted run): the analytics uploads and fetches in
  // progress are given up, their records kept for the next run, and the
  // end waits for no answer.
  static void abandonNetworkWork();

  // On kEvAudioInputAdded: checkInput(true).
  void recheckInputChannel();
  // Announces the route's input device. With two or more input channels it
  // asks which one feeds the tuner, one button per channel (named by the
  // input data source's parts at "+" when they match the count, else
  // "Channel n"); the chosen one then feeds every channel of the engine's
  // input. With fewer, the notice only says the device was found, and only
  // when `announce`.
  void checkInput(bool announce);

 private:
  void configAudioSessionUtils();
  void configStoreLinks();
  void configIdleTimer();
  void configLifecycle();
  void configAnalyticsCollectors();
  void configSettingsHub();
  void configConfigurationFiles();
  void configSoundEngine();
  void configAudioWiring();
  void configPresetObserver();
  void configMainScreen();
  void configTuning();

  std::vector<std::string> launched_;
  KOVZELAudioController* audioController_ = nullptr;
  std::unique_ptr<KOVReferenceTone> referenceTone_;
  std::shared_ptr<ViewController> viewController_;
  std::function<bool()> interAppConnected_;
  // When the will-terminate move came.
  std::optional<std::chrono::steady_clock::time_point> endBegan_;
};
