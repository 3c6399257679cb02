/*
 * Plays a metronome for tests without sound hardware and records what it posts. The constructor
 * writes clips and property lists into the temporary directory, opens the bundle there, selects
 * the manual device and subscribes to the notices. A test then calls make() before it pulls audio
 * with render() or playUntilBars(), which counts the recorded bar notices to know when to stop.
 * Home directory, user defaults and notification center are shared by the process, so the
 * destructor undoes what was changed in them.
 */
#include "MetronomeFixture.h"

#include <thread>

#include "audio/AudioBackend.h"
#include "audio_engine/AGAudioController.h"
#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "music_tools/metronome/KOVMetronomeData.h"
#include "music_tools/metronome/KOVMetronomeSettings.h"
#include "music_tools/metronome/KOVMetronomeUtils.h"
#include "music_tools/metronome/Looper.h"
#include "LooperFixture.h"
#include "support/ManualStereo.h"
#include "sys/Thread.h"

MetronomeFixture::MetronomeFixture() {
  // The "tone" default is this test's own, not the machine's nor another test's.
  plat::setHomeDirectory(dir / "home");
  // Follows the change of home, so that defaults opened from here on belong to the new directory.
  plat::UserDefaults::resetStandardUserDefaults();
  plat::Value::Array clicks, counting;
  for (int k = 0; k < 3; ++k) {
    const std::string name = "click" + std::to_string(k);
    writeConstantClip(dir, name, 100, clickValue(k));
    clicks.emplace_back(name + ".wav");
  }
  for (int k = 0; k < 17; ++k) {
    const std::string name = "count" + std::to_string(k);
    writeConstantClip(dir, name, 100, countValue(k));
    counting.emplace_back(name + ".wav");
  }
  // The order of the two arrays numbers the sets: the three clicks are set 0, the seventeen
  // counting clips set 1.
  EXPECT_TRUE(plat::writePropertyList(dir / "Sounds.plist",
                                      plat::Value::Dictionary{{"sounds", plat::Value::Array{clicks, counting}}}));
  EXPECT_TRUE(plat::writePropertyList(
      dir / "SubDivisions.plist",
      plat::Value::Dictionary{{"4", plat::Value::Array{"0", "01", "011"}}, {"8", plat::Value::Array{"0", "01"}}}));
  EXPECT_TRUE(plat::writePropertyList(dir / "Patterns.plist",
                                      plat::Value::Dictionary{{"patterns", plat::Value::Array{"one"}}}));
  bundle = std::make_unique<plat::Bundle>(dir.path());

  // Selected before the controller is made, so that the controller finds this device and not a
  // real output.
  device = tones::selectManualStereoDevice();
  EXPECT_TRUE(device);
  controller = std::make_unique<AGAudioController>(AGAudioController::nonInterleaved16BitStereoAudioDescription(), false);
  data = std::static_pointer_cast<KOVMetronomeData>(KOVMetronomeData::staticClass().make());
  settings = std::static_pointer_cast<KOVMetronomeSettings>(KOVMetronomeSettings::staticClass().make());

  auto& center = plat::NotificationCenter::defaultCenter();
  for (const char* name : {kChangeToNextBar, kBeatSync, kAccBeatSync, kPlayStop, kMetroShowKeepTapping}) {
    // All five subscriptions use this as their observer, so one removeObserver(this) ends them
    // together.
    center.addObserver(
        this,
        [this](const plat::Notification& n) {
          posted.push_back(n.name);
          if (n.name == kBeatSync) beats.push_back(n.userInfo["beatNumber"].integerValue());
          if (n.name == kPlayStop) {
            // The pointer form of any_cast gives null instead of throwing on another type. A null
            // Value is stored then, so playStops still gains one entry per notice.
            const auto* object = std::any_cast<plat::Value>(&n.objects);
            playStops.push_back(object ? *object : plat::Value());
            EXPECT_TRUE(n.userInfo.isNull());
          }
        },
        name);
  }
}

MetronomeFixture::~MetronomeFixture() {
  // The blocks write into this object's members, so they are removed before anything is taken
  // down.
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  controller->stop();
  controller.reset();  // lets go of the channel
  metronome.reset();
  tones::deselectManualStereoDevice();
  plat::setHomeDirectory("");
  plat::UserDefaults::resetStandardUserDefaults();
}

void MetronomeFixture::make(const plat::Value& tone, bool start) {
  auto& defaults = plat::UserDefaults::standardUserDefaults();
  // A missing key is a different case from a stored 0. Either way the default is settled before
  // the metronome is built.
  if (tone.isNull()) {
    defaults.removeObjectForKey(kMetronomeToneKey);
  } else {
    defaults.setInteger(tone.integerValue(), kMetronomeToneKey);
  }
  metronome = std::make_shared<KOVMetronomeUtils>(*data, *settings, *controller, *bundle);
  controller->addChannels({metronome});
  if (start) {
    ASSERT_TRUE(controller->start());
  }
}

MetronomeFixture::Audio MetronomeFixture::render(size_t frames, UInt32 block) {
  Audio audio;
  // An ASSERT in here leaves only the lambda: the thread ends, is joined, and the caller gets the
  // frames gathered so far. The join also keeps the caller from reading audio while it is being
  // written.
  std::thread([&] {
    std::vector<std::vector<float>> out;
    // Only whole cycles are run: 1000 frames in blocks of 512 take two cycles, 1024 frames. The
    // block must not be 0, or the loop would not end.
    for (size_t done = 0; done < frames; done += block) {
      ASSERT_EQ(device->renderCycle(block, {}, &out), noErr);
      ASSERT_EQ(out.size(), 2u);
      audio.left.insert(audio.left.end(), out[0].begin(), out[0].end());
      audio.right.insert(audio.right.end(), out[1].begin(), out[1].end());
    }
    audio.threadName = plat::currentThreadName();
  }).join();
  return audio;
}

MetronomeFixture::Audio MetronomeFixture::playUntilBars(int bars, double seconds) {
  Audio all;
  const auto barsPosted = [this] { return std::count(posted.begin(), posted.end(), kChangeToNextBar); };
  const auto target = barsPosted() + bars;
  // 4410 frames are 0.1 s at 44.1 kHz, the time the run loop then gets to deliver notices before
  // the next count. The target is relative: with 3 bars already posted, asking for 2 waits for 5.
  for (double played = 0; barsPosted() < target && played < seconds; played += 0.1) {
    const Audio piece = render(4410, 441);
    all.left.insert(all.left.end(), piece.left.begin(), piece.left.end());
    all.right.insert(all.right.end(), piece.right.begin(), piece.right.end());
    plat::RunLoop::current().runFor(0.1);
  }
  // Fails when the time ran out, but also when one step brought more bars than were asked for.
  EXPECT_EQ(barsPosted(), target);
  return all;
}

std::vector<size_t> MetronomeFixture::onsets(const std::vector<float>& channel) {
  std::vector<size_t> found;
  for (size_t i = 0; i < channel.size(); ++i) {
    // The samples 0, 0.5, 0.5, 0, 0.5 give onsets 1 and 4. Clips that follow each other without a
    // silent sample count as one.
    if (channel[i] != 0 && (i == 0 || channel[i - 1] == 0)) found.push_back(i);
  }
  return found;
}
