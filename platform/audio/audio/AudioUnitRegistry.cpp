/*
 * Maps a component's type, sub-type and manufacturer to a factory and builds units through it. One
 * table, created on first use with its built-in entries, serves registration, lookup and creation,
 * and those three functions lock its mutex around the map.
 */
#include "audio/AudioUnitRegistry.h"

#include <map>
#include <mutex>
#include <tuple>

#include "audio/AudioUnit.h"
#include "audio/ConverterUnit.h"
#include "audio/IOUnit.h"
#include "audio/MixerUnit.h"
#include "audio/ToneGeneratorUnit.h"

namespace plat {
namespace {

using Key = std::tuple<UInt32, UInt32, UInt32>;

struct Registry {
  std::mutex mutex;
  std::map<Key, AudioUnitFactory> factories;

  // Runs while registry() initialises its static, before another caller can reach the map, so it
  // needs no lock.
  Registry() {
    factories[{kAudioUnitType_Output, kAudioUnitSubType_RemoteIO, kAudioUnitManufacturer_System}] =
        [](const AudioComponentDescription& d) -> std::unique_ptr<AudioUnit> { return std::make_unique<IOUnit>(d); };
    // Voice processing is not modelled: the voice-processing I/O unit
    // behaves as the plain one.
    factories[{kAudioUnitType_Output, kAudioUnitSubType_VoiceProcessingIO, kAudioUnitManufacturer_System}] =
        [](const AudioComponentDescription& d) -> std::unique_ptr<AudioUnit> { return std::make_unique<IOUnit>(d); };
    factories[{kAudioUnitType_Mixer, kAudioUnitSubType_MultiChannelMixer, kAudioUnitManufacturer_System}] =
        [](const AudioComponentDescription& d) -> std::unique_ptr<AudioUnit> { return std::make_unique<MixerUnit>(d); };
    factories[{kAudioUnitType_FormatConverter, kAudioUnitSubType_AUConverter, kAudioUnitManufacturer_System}] =
        [](const AudioComponentDescription& d) -> std::unique_ptr<AudioUnit> {
      return std::make_unique<ConverterUnit>(d);
    };
    factories[{kAudioUnitType_Generator, kAudioUnitSubType_ToneGenerator, kAudioUnitManufacturer_Zelvo}] =
        [](const AudioComponentDescription& d) -> std::unique_ptr<AudioUnit> {
      return std::make_unique<ToneGeneratorUnit>(d);
    };
  }
};

Registry& registry() {
  // Built on the first call, so a registration made during another file's static initialisation
  // still finds the built-in entries in place.
  static Registry r;
  return r;
}

// Only these three fields decide a match; the factory still receives the whole description.
Key keyOf(const AudioComponentDescription& d) {
  return {d.componentType, d.componentSubType, d.componentManufacturer};
}

}  // namespace

void registerAudioUnitType(UInt32 type, UInt32 subType, UInt32 manufacturer, AudioUnitFactory factory) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.factories[{type, subType, manufacturer}] = std::move(factory);
}

bool isAudioUnitTypeRegistered(const AudioComponentDescription& description) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.factories.count(keyOf(description)) > 0;
}

std::unique_ptr<AudioUnit> makeAudioUnit(const AudioComponentDescription& description) {
  AudioUnitFactory factory;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.factories.find(keyOf(description));
    if (it == r.factories.end()) return nullptr;
    // Copied so that the call below runs unlocked: a factory may then use this registry itself
    // without deadlocking on the non-recursive mutex, and a concurrent replacement cannot destroy
    // the function while it runs.
    factory = it->second;
  }
  return factory(description);
}

}  // namespace plat
