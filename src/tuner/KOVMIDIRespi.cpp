#include "tuner/KOVMIDIRespi.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include "foundation/Bundle.h"
#include "foundation/SystemLog.h"
#include "midi/MusicSequence.h"
#include "tuner/checkAudioStatus.h"

namespace {

constexpr uint8_t kMarker = 6;

}  // namespace

std::unique_ptr<plat::MusicSequence> KOVLoadBundleMIDIFile(const std::string& name, bool trackPerChannel) {
  const std::string path = plat::Bundle::mainBundle().pathForResource(name, "mid");
  if (path.empty()) {
    plat::systemLogf("Error: no pattern file %s.mid", name.c_str());
    return nullptr;
  }
  plat::systemLogf("midiFileURL = '%s'\n", path.c_str());
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  OSStatus status = noErr;
  std::unique_ptr<plat::MusicSequence> sequence = plat::MusicSequence::fromSMF(bytes, trackPerChannel, &status);
  if (!checkAudioStatus(sequence ? status : (status != noErr ? status : plat::kAudioToolboxErr_InvalidSequenceType),
                        "MusicSequenceFileLoad"))
    return nullptr;
  return sequence;
}

KOVMIDIRespi& KOVMIDIRespi::sharedKOVMIDIRespi() {
  static KOVMIDIRespi* const shared = new KOVMIDIRespi;  // lives until the process ends
  return *shared;
}

void KOVMIDIRespi::loadAllRespi() { findRespiMarker("drumset"); }

const std::vector<plat::Value>& KOVMIDIRespi::getRespi(const std::string& name) {
  if (respis_.find(name) == respis_.end()) findRespiMarker(name);
  return respis_[name];
}

void KOVMIDIRespi::findRespiMarker(const std::string& name) {
  std::vector<plat::Value::Dictionary> found;
  const std::unique_ptr<plat::MusicSequence> sequence = KOVLoadBundleMIDIFile(name, false);
  if (const plat::MusicTrack* markers = sequence ? sequence->track(1) : nullptr) {
    for (const plat::MusicEvent& e : markers->events()) {
      if (e.type != plat::MusicEventType::Meta || e.meta.metaEventType != kMarker) continue;
      found.push_back({{"name", std::string(e.meta.data.begin(), e.meta.data.end())},
                       {"pattern", name},
                       {"pstart", static_cast<int64_t>(std::trunc(e.time))}});
    }
  }
  std::vector<plat::Value> patterns;
  // Each marker's pattern runs to the next; the last only ends the one before.
  for (size_t i = 0; i + 1 < found.size(); ++i) {
    found[i]["plen"] = found[i + 1]["pstart"].integerValue() - found[i]["pstart"].integerValue();
    patterns.emplace_back(std::move(found[i]));
  }
  respis_[name] = std::move(patterns);
}
