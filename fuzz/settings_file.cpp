// The settings file as the program loads it at start: the user defaults
// read from their property list, stored values repaired, then every choice
// looked up in the bundle's tables as the screens and the tuner do.
#include "FuzzSupport.h"
#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "foundation/Home.h"
#include "foundation/UserDefaults.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  PListUtils::sharedUtils();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A damaged file is moved aside under a fresh name; start from an empty
  // folder so that those do not pile up.
  fuzzsupport::removeAll(plat::preferencesDirectory());
  const std::string path = plat::UserDefaults::standardUserDefaults().path();
  (void)plat::preferencesDirectory();
  if (!fuzzsupport::writeFile(path, fuzzsupport::bytesOf(data, size))) return 0;
  plat::UserDefaults::resetStandardUserDefaults();

  KOVSettings& settings = KOVSettings::defaultSettings();
  (void)settings.repairStoredValues();
  (void)settings.ipTiles();
  (void)settings.tilesIndex();
  (void)PListUtils::getTemperamentAtIndex(settings.ipTemperament());
  (void)settings.ipNotation();
  (void)settings.showFreq();
  (void)settings.showCent();
  (void)settings.waveForm();
  (void)PListUtils::getWaveName(settings.waveForm());
  (void)settings.a4();
  (void)settings.manualMode();
  (void)settings.needleDamper();
  (void)settings.currentOct();
  (void)settings.currentNote();
  (void)PListUtils::getTemperamentsName();
  (void)PListUtils::getNoteDes();
  (void)PListUtils::getSharpString();
  (void)PListUtils::getCurrentNoteString(settings.currentNote());
  (void)PListUtils::getTransString(static_cast<int32_t>(settings.transpose() + 6));
  (void)PListUtils::userLockedOri();
  (void)PListUtils::lockedOrientationMask();
  return 0;
}
