/*
 * Finds the sampler presets of the bundle, loads one into a sampler unit, tunes the unit and sends
 * it MIDI. A load reads the property list, drops the sample references that the zone filter leaves
 * unused, and hands the result to the unit together with the preset's folder. The status alone
 * does not tell a missing preset from a loaded one, since both can give 0; a caller that must know
 * passes a failure string.
 */
#include "tuner/KOVSamplerPreset.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "tuner/KOVSoundEngine.h"
#include "tuner/KOVAudioEngineDictionary.h"
#include "tuner/checkAudioStatus.h"
#include "foundation/Bundle.h"
#include "foundation/PropertyList.h"
#include "midi/MusicDevice.h"
#include "midi/SamplerUnit.h"

std::vector<std::string> KOVSamplerPresetNames() {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code error;
  // The error-code forms keep an unreadable folder from throwing: the walk ends and the names
  // found so far are returned.
  for (fs::recursive_directory_iterator it(plat::Bundle::mainBundle().bundlePath(), error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() == ".aupreset") names.push_back(it->path().stem().string());
  }
  std::sort(names.begin(), names.end());
  // unique removes only equal neighbours, so it needs the sort before it; a preset name found in
  // two folders is then listed once.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

OSStatus KOVLoadSamplerPreset(std::string_view resource, plat::AudioUnit* unit, const KOVPresetZoneFilter& keep,
                              std::string* failure) {
  if (!failure) {
    const plat::Value preset = KOVAudioEngineDictionary::dictionaryWithPath(resource);
    if (!preset.isDictionary()) return 0;
    return KOVSetSamplerPreset(unit, preset, plat::Bundle::mainBundle().pathForResource(resource, ""), keep);
  }
  failure->clear();
  const std::string path = plat::Bundle::mainBundle().pathForResource(resource, "");
  if (path.empty()) {
    *failure = "the bundle has no " + std::string(resource);
    return 0;
  }
  const plat::Value preset = plat::readPropertyList(path, failure);  // the reason names the file
  // A null value keeps the reason the read left in failure; a value of another kind was read but
  // is no preset, so its text is written here.
  if (!preset.isDictionary()) {
    if (!preset.isNull()) *failure = path + ": not a sampler preset";
    return 0;
  }
  const OSStatus status = KOVSetSamplerPreset(unit, preset, path, keep);
  // The sampler's own text is preferred; the bare status number serves when it has none or the
  // unit is no sampler.
  if (status != noErr) {
    auto* sampler = dynamic_cast<plat::SamplerUnit*>(unit);
    const std::string why = sampler ? sampler->loadError() : "";
    *failure = why.empty() ? "status " + std::to_string(status) : why;
  }
  return status;
}

OSStatus KOVSetSamplerPreset(plat::AudioUnit* unit, plat::Value preset, const std::string& path,
                             const KOVPresetZoneFilter& keep) {
  auto* sampler = dynamic_cast<plat::SamplerUnit*>(unit);
  if (!sampler) return kAudioUnitErr_InvalidProperty;
  if (keep) {
    // A sample goes only when no kept zone plays it; when no zone is kept at
    // all, nothing goes: the sampler refuses a preset of no zone, so a bank
    // thinned to nothing would refuse what plays on it, while whole it
    // costs only memory.
    std::set<int64_t> kept, dropped;
    // A waveform can land in both sets: if zones with max key 40 and 60 share waveform 5 and keep
    // accepts only 40, then 5 is kept and dropped, and its reference stays.
    for (const plat::Value& layer : preset["Instrument"]["Layers"].arrayValue())
      for (const plat::Value& zone : layer["Zones"].arrayValue())
        (keep(zone["max key"].integerValue()) ? kept : dropped).insert(zone["waveform"].integerValue());
    if (!kept.empty()) {
      // Only the file references are edited, in dictionaries put back at the end; the zones stay
      // in the preset even when their sample's reference is gone.
      plat::Value::Dictionary dictionary = preset.dictionaryValue();
      plat::Value::Dictionary references = dictionary["file-references"].dictionaryValue();
      for (const int64_t waveform : dropped)
        if (!kept.count(waveform)) references.erase("Sample:" + std::to_string(waveform));
      dictionary["file-references"] = std::move(references);
      preset = plat::Value(std::move(dictionary));
    }
  }
  return sampler->setClassInfo(preset, std::filesystem::path(path).parent_path().string());
}

AudioComponentDescription KOVSamplerDescription() {
  // Registration is part of a static's initializer, so it runs once, before the first description
  // is returned.
  static const bool registered = (plat::registerSamplerUnitType(), true);
  (void)registered;
  return {kAudioUnitType_MusicDevice, plat::kAudioUnitSubType_Sampler, kAudioUnitManufacturer_System, 0, 0};
}

void KOVTuneSampler(plat::AudioUnit* unit, float a440) {
  if (!unit) return;
  // Fine and coarse are two parts of one tuning, so both are set from the same result.
  const KOVSoundEngine::Tuning t = KOVSoundEngine::samplerTuning(a440);
  checkAudioStatus(unit->setParameter(plat::kAUSamplerParam_FineTuning, plat::Scope::Global, 0, t.fine),
                   "AudioUnitSetParameter(fine tuning)");
  checkAudioStatus(unit->setParameter(plat::kAUSamplerParam_CoarseTuning, plat::Scope::Global, 0, t.coarse),
                   "AudioUnitSetParameter(coarse tuning)");
}

OSStatus KOVSendMIDI(plat::AudioUnit* unit, UInt32 status, UInt32 d1, UInt32 d2) {
  // A cast from null gives null, so a null unit takes the same exit as one that is no music
  // device.
  auto* device = dynamic_cast<plat::MusicDevice*>(unit);
  return device ? device->midiEvent(status, d1, d2, 0) : kAudioUnitErr_Uninitialized;
}
