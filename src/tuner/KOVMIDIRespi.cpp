/*
 * Checks a pattern file's name, loads it from the bundle, and cuts it into patterns at the marker
 * events of one track. A request for a library goes first to the cache held by the shared object;
 * on a miss the file is read, its markers are gathered as start beats, and each length is taken
 * from the next start. A failed load leaves an empty list in the cache, so a later request does
 * not read the file again.
 */
#include "tuner/KOVMIDIRespi.h"

#include <cmath>

#include "foundation/Bundle.h"
#include "foundation/Files.h"
#include "foundation/PropertyList.h"
#include "foundation/SystemLog.h"
#include "midi/MusicSequence.h"
#include "tuner/checkAudioStatus.h"

namespace {

constexpr uint8_t kMarker = 6;

}  // namespace

std::string KOVResourceNameRefusal(const std::string& name) {
  if (name.empty()) return "is empty";
  if (name.find('\0') != std::string::npos) return "holds a NUL byte";
  if (name.find('/') != std::string::npos) return "holds a '/'";
  if (name == "." || name == "..") return "is \"" + name + "\"";
  return "";
}

std::unique_ptr<plat::MusicSequence> KOVLoadBundleMIDIFile(const std::string& name, bool trackPerChannel,
                                                           std::string* reason) {
  const auto failed = [&](std::string why) -> std::unique_ptr<plat::MusicSequence> {
    if (reason) *reason = std::move(why);
    else plat::systemLogf("Error: %s", why.c_str());
    return nullptr;
  };
  // The name is checked before the bundle is asked for a path, so "../x" never reaches the lookup.
  if (const std::string why = KOVResourceNameRefusal(name); !why.empty())
    return failed("the pattern name " + why + "; a pattern is named by a file name of the bundle");
  const std::string path = plat::Bundle::mainBundle().pathForResource(name, "mid");
  if (path.empty()) return failed("no pattern file " + name + ".mid");
  plat::systemLogf("midiFileURL = '%s'\n", path.c_str());
  // Patterns are a few kilobytes: the bound every file read whole here shares.
  std::string why;
  const std::optional<std::string> bytes = plat::readRegularFile(path, plat::kMaxPropertyListBytes, &why);
  if (!bytes) return failed("cannot read the pattern file " + path + ": " + why);
  OSStatus status = noErr;
  std::unique_ptr<plat::MusicSequence> sequence =
      plat::MusicSequence::fromSMF(std::vector<uint8_t>(bytes->begin(), bytes->end()), trackPerChannel, &status);
  if (!sequence) {
    if (!reason) {
      // A failure that left status at noErr would read as success here, so an invalid-type code
      // takes its place.
      checkAudioStatus(status != noErr ? status : plat::kAudioToolboxErr_InvalidSequenceType, "MusicSequenceFileLoad");
      return nullptr;
    }
    return failed("the pattern file " + path + " is not a Standard MIDI File");
  }
  return sequence;
}

KOVMIDIRespi& KOVMIDIRespi::sharedKOVMIDIRespi() {
  static KOVMIDIRespi* const shared = new KOVMIDIRespi;  // lives until the process ends
  return *shared;
}

void KOVMIDIRespi::loadAllRespi() { findRespiMarker("drumset"); }

const std::vector<plat::Value>& KOVMIDIRespi::getRespi(const std::string& name) {
  // The find comes first because operator[] would itself create an empty entry and make an unread
  // library look loaded.
  if (respis_.find(name) == respis_.end()) findRespiMarker(name);
  return respis_[name];
}

void KOVMIDIRespi::findRespiMarker(const std::string& name) {
  std::vector<plat::Value::Dictionary> found;
  const std::unique_ptr<plat::MusicSequence> sequence = KOVLoadBundleMIDIFile(name, false);
  if (const plat::MusicTrack* markers = sequence ? sequence->track(1) : nullptr) {
    for (const plat::MusicEvent& e : markers->events()) {
      if (e.type != plat::MusicEventType::Meta || e.meta.metaEventType != kMarker) continue;
      // Truncation drops a marker's fraction of a beat: one at 7.75 starts its pattern at beat 7.
      found.push_back({{"name", std::string(e.meta.data.begin(), e.meta.data.end())},
                       {"pattern", name},
                       {"pstart", static_cast<int64_t>(std::trunc(e.time))}});
    }
  }
  std::vector<plat::Value> patterns;
  // Each marker's pattern runs to the next; the last only ends the one before.
  for (size_t i = 0; i + 1 < found.size(); ++i) {
    // Markers at beats 0, 8 and 12 give lengths 8 and 4. Only entry i is moved out afterwards, so
    // entry i + 1 still has its start on the next pass.
    found[i]["plen"] = found[i + 1]["pstart"].integerValue() - found[i]["pstart"].integerValue();
    patterns.emplace_back(std::move(found[i]));
  }
  respis_[name] = std::move(patterns);
}
