#pragma once
// The graph side shared by AGAudioUnitChannel and AGAudioUnitFilter: the
// unit's node on the controller's graph, the converter nodes around it, the
// units handed to the audio thread, and the rebuild after the controller
// recreated its graph (its did-recreate-graph notification). Internal to
// the engine.

#include <atomic>
#include <cstdint>
#include <functional>

#include "audio/Types.h"
#include "foundation/Error.h"
#include "foundation/NotificationCenter.h"

class AGAudioController;
namespace plat {
class AudioGraph;
class AudioUnit;
}  // namespace plat

// Logs a failure as AG_CHECK does, without its rate limit: units are set up
// and torn down seldom, and each failure there is worth its line.
bool AGAudioUnitCheck(OSStatus status, const char* operation, const char* file, int line);
#define AG_UNIT_CHECK(status, operation) AGAudioUnitCheck((status), (operation), __FILE_NAME__, __LINE__)

class AGAudioUnitNodes {
 public:
  using PreInitializeBlock = std::function<void(plat::AudioUnit* unit)>;

  // The controller must outlive the nodes.
  AGAudioUnitNodes(const AudioComponentDescription& description, AGAudioController* audioController);
  // Stops observing; removes the nodes while their graph is still the
  // controller's (a torn-down graph took them with it).
  ~AGAudioUnitNodes();
  AGAudioUnitNodes(const AGAudioUnitNodes&) = delete;
  AGAudioUnitNodes& operator=(const AGAudioUnitNodes&) = delete;

  // Calls `didRecreateGraph` on every did-recreate-graph notification of
  // the controller, until the nodes are destroyed.
  void observeGraphRecreation(std::function<void()> didRecreateGraph);
  // Forgets the nodes and units of the torn-down graph and takes the
  // controller's new one, ready for the owner to set up again.
  void takeNewGraph();

  AGAudioController* audioController() const { return audioController_; }
  plat::AudioGraph* audioGraph() const { return audioGraph_; }
  AUNode node() const { return node_; }
  AUNode inputConverterNode() const { return inConverterNode_; }
  AUNode outputConverterNode() const { return outConverterNode_; }
  plat::AudioUnit* audioUnit() const { return audioUnit_.load(std::memory_order_relaxed); }

  // Adds the unit's node and gives its output the controller's format, else
  // the unit's own at the controller's rate and channel count with a
  // converter node after it. False on failure, with *error (when given) set
  // to "Couldn't initialise audio unit", "Incompatible audio format" or
  // "Couldn't setup converter audio unit".
  bool addUnit(plat::AudioUnit** unit, plat::AudioUnit** outputConverter, plat::Error* error);
  // A converter node from `from` to `to` feeding the unit's node.
  bool addInputConverter(const AudioStreamBasicDescription& from, const AudioStreamBasicDescription& to,
                         plat::AudioUnit** converter, plat::Error* error);

  // Updates the graph, gives the unit to `block`, initialises the unit and
  // then the converters (null ones are skipped), and hands the unit and the
  // output converter to the audio thread.
  void complete(plat::AudioUnit* unit, plat::AudioUnit* inputConverter, plat::AudioUnit* outputConverter,
                const PreInitializeBlock& block);

  // Audio thread: the last unit of the chain, null while the units belong
  // to a torn-down graph or none were made.
  plat::AudioUnit* outputUnit(const AGAudioController* audioController) const;

  // Sets *error (when given) to the engine's error for `message`; false.
  static bool fail(plat::Error* error, const char* message, OSStatus status);

 private:
  OSStatus addConverter(const AudioStreamBasicDescription& from, const AudioStreamBasicDescription& to, AUNode* node,
                        plat::AudioUnit** converter);

  AGAudioController* audioController_;
  AudioComponentDescription componentDescription_;
  plat::AudioGraph* audioGraph_;
  AUNode node_ = 0;
  AUNode inConverterNode_ = 0;
  AUNode outConverterNode_ = 0;
  // Read by the audio thread. The generation is stored last (release) and
  // the units are used only while it matches the controller's.
  std::atomic<plat::AudioUnit*> audioUnit_{nullptr};
  std::atomic<plat::AudioUnit*> outConverterUnit_{nullptr};
  std::atomic<uint64_t> graphGeneration_{~uint64_t(0)};
  plat::NotificationCenter::Token observation_{};
};
