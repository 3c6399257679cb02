/*
 * Checks the shared like-button sound from file to playback: where its file comes from, when it is
 * written, what is played and how a failed load behaves. Tests get a loader from sharedLoader(),
 * then compare its path, sound ID and playSound() with the files on disk, the paths the audio
 * service recorded and the error lines in the log. The loader registry and the record of played
 * sounds are shared by the whole process, so both are emptied around each test. A test that
 * changes the bundle name or the home directory must also reset the registry, or it gets back the
 * loader made before the change.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/PlazaFixture.h"
#include "audio/AudioBackend.h"
#include "audio/SystemSoundService.h"
#include "foundation/Home.h"
#include "plaza/dialogs/PZAudioResourceLoader.h"
#include "plaza/dialogs/PZLikeButtonPopWAV.h"

namespace {

namespace fs = std::filesystem;

// A short silent WAV (16-bit stereo), `frames` long.
std::string silentWAV(uint32_t frames) {
  // Appends the low byte first, as RIFF requires: 48000 is 0xBB80, so le(wav, 48000, 4) adds 80 BB
  // 00 00.
  auto le = [](std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  // Two channels of two bytes make four bytes a frame, so 480 frames give 1920.
  const uint32_t dataBytes = frames * 4;
  std::string wav = "RIFF";
  // The RIFF size leaves out its own field and the tag before it: 1956 for 480 frames, in a file
  // of 1964 bytes.
  le(wav, 36 + dataBytes, 4);
  wav += "WAVEfmt ";
  le(wav, 16, 4);
  le(wav, 1, 2);  // PCM
  le(wav, 2, 2);
  le(wav, 48000, 4);
  le(wav, 48000 * 4, 4);
  le(wav, 4, 2);
  le(wav, 16, 2);
  wav += "data";
  le(wav, dataBytes, 4);
  wav.append(dataBytes, '\0');
  return wav;
}

// The pop on the manual audio back end, which records what plays, in a
// fresh home and main bundle with developer errors logged.
class PZAudioResourceLoaderTest : public plazatest::PlazaFixture {
 protected:
  void SetUp() override {
    PlazaFixture::SetUp();
    ASSERT_EQ(plat::AudioBackend::select({}), noErr);
    sounds.clearPlayedSounds();
    PZAudioResourceLoader::resetRegistryForTesting();
  }
  void TearDown() override {
    PZAudioResourceLoader::resetRegistryForTesting();
    sounds.clearPlayedSounds();
    PlazaFixture::TearDown();
  }

  std::string cachedPop() const { return plat::cachesDirectory() + "/pz_audio/0/PZLikeButtonPop.wav"; }
  // Reading also empties the record, so a second call returns only what was played since the
  // first.
  std::vector<std::string> playedPaths() {
    std::vector<std::string> paths;
    for (const auto& sound : sounds.playedSounds()) paths.push_back(sound.path);
    sounds.clearPlayedSounds();
    return paths;
  }
  std::vector<std::string> loggedErrors() const {
    std::vector<std::string> errors;
    for (const std::string& line : log.lines()) {
      if (line.find("PZLikeButtonPopWAV error: ") != std::string::npos) errors.push_back(line);
    }
    return errors;
  }

  plat::SystemSoundService& sounds = plat::SystemSoundService::shared();
};

TEST_F(PZAudioResourceLoaderTest, ThePopIsWrittenOnceToTheCachesAndPlayedFromThere) {
  auto loader = PZLikeButtonPopWAV::sharedLoader();
  ASSERT_EQ(loader->fileURL(), cachedPop());
  EXPECT_EQ(
      testsupport::readFile(cachedPop()),
      std::string(reinterpret_cast<const char*>(PZLikeButtonPopWAV::data().data()), PZLikeButtonPopWAV::data().size()));
  const uint32_t id = loader->systemSoundID();
  EXPECT_NE(id, 0u);

  // The second call hands out the same loader and writes nothing.
  fs::remove(cachedPop());
  // With the file removed, a second write would show as the file coming back.
  EXPECT_EQ(PZLikeButtonPopWAV::sharedLoader(), loader);
  EXPECT_FALSE(fs::exists(cachedPop()));

  // The file is already gone here, yet both plays are recorded under its path and no error is
  // logged.
  loader->playSound();
  loader->playSound();
  EXPECT_EQ(playedPaths(), (std::vector<std::string>{cachedPop(), cachedPop()}));
  EXPECT_TRUE(loggedErrors().empty());

  // A loader let go of lets go of its sound.
  std::weak_ptr<PZAudioResourceLoader> gone = loader;
  PZAudioResourceLoader::resetRegistryForTesting();
  // The registry and this variable both own the loader, so both must let go before it can die.
  loader.reset();
  ASSERT_TRUE(gone.expired());
  // The service refuses an ID it no longer knows, which shows the loader disposed of it on the way
  // out.
  EXPECT_EQ(sounds.disposeSystemSound(id), plat::kAudioServicesBadSpecifierError);
}

TEST_F(PZAudioResourceLoaderTest, AFileLeftByAnEarlierRunIsPlayedUnchanged) {
  const std::string earlier = silentWAV(480);
  testsupport::writeFile(cachedPop(), earlier);
  const auto loader = PZLikeButtonPopWAV::sharedLoader();
  EXPECT_NE(loader->systemSoundID(), 0u);
  loader->playSound();
  EXPECT_EQ(playedPaths(), std::vector<std::string>{cachedPop()});
  EXPECT_EQ(testsupport::readFile(cachedPop()), earlier);
}

TEST_F(PZAudioResourceLoaderTest, TheResourceBundlesSoundWinsWhereItHasOne) {
  const std::string bundled = dir / "bundle/Host.bundle/PZLikeButtonPop.wav";
  testsupport::writeFile(bundled, silentWAV(96));
  fs::create_directories(dir / "bundle/Bare.bundle");
  const struct {
    std::optional<std::string> bundle;
    std::string played;
  } cases[] = {{"Host", bundled}, {"Bare", cachedPop()}, {"Missing", cachedPop()}, {std::nullopt, cachedPop()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle.value_or("no bundle"));
    // Without this the loader of the previous case would come back and the new bundle name would
    // not be consulted.
    PZAudioResourceLoader::resetRegistryForTesting();
    fs::remove(cachedPop());
    PZSettings::setResourceBundleName(c.bundle);
    PZLikeButtonPopWAV::sharedLoader()->playSound();
    EXPECT_EQ(playedPaths(), std::vector<std::string>{c.played});
    EXPECT_EQ(fs::exists(cachedPop()), c.played == cachedPop());
  }
}

TEST_F(PZAudioResourceLoaderTest, AFailedLoadIsLoggedPlaysNothingAndIsNotRegistered) {
  const struct {
    const char* name;
    std::function<void(const std::string& home)> spoil;
    const char* loggedError;  // what follows "PZLikeButtonPopWAV error: "
  } cases[] = {
      // Library/Caches cannot be made: a file stands where its parent goes.
      {"unwritable caches", [](const std::string& home) { testsupport::writeFile(home + "/Library", "a file"); },
       "Error Domain=NSCocoaErrorDomain Code=512"},
      // The file is there but holds no sound: the service refuses it, and
      // no error is handed back.
      {"no sound in the file", [this](const std::string&) { testsupport::writeFile(cachedPop(), "RIFF but no more"); },
       "(null)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string home = dir / (std::string("home-") + c.name);
    plat::setHomeDirectory(home);
    fs::create_directories(home);
    PZAudioResourceLoader::resetRegistryForTesting();
    log.clear();
    // Spoiled only after the home is set, because cachedPop() works out its path from the home
    // current at the call.
    c.spoil(home);

    const auto loader = PZLikeButtonPopWAV::sharedLoader();
    // A failed load still hands back an object, with sound ID 0, on which playSound() does
    // nothing.
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->systemSoundID(), 0u);
    const auto errors = loggedErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(std::string("PZLikeButtonPopWAV error: ") + c.loggedError), std::string::npos)
        << errors[0];
    loader->playSound();
    EXPECT_TRUE(playedPaths().empty());
    // Unregistered: the next call makes a new loader, which fails again.
    EXPECT_NE(PZLikeButtonPopWAV::sharedLoader(), loader);
    // The log was not cleared in between, so this counts one line for each of the two attempts.
    EXPECT_EQ(loggedErrors().size(), 2u);
  }
}

}  // namespace
