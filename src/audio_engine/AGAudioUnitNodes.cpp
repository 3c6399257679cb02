/*
 * Builds a unit and its converters as nodes of the controller's graph and publishes them to the
 * audio thread. An owner calls addUnit, then addInputConverter if it needs one, then complete,
 * which initialises the units and stores them with the graph's generation. The audio thread asks
 * outputUnit for the unit to render and gets null unless that generation is still the
 * controller's. After a rebuild takeNewGraph has to run before the same sequence starts over.
 */
#include "audio_engine/AGAudioUnitNodes.h"

#include "audio/AudioGraph.h"
#include "audio/AudioUnit.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGStatusCheck.h"
#include "audio_engine/internal/AGAudioControllerRecords.h"

// Returns whether the status was noErr, so a caller can log and branch in one expression, or
// ignore the result where set-up may go on.
bool AGAudioUnitCheck(OSStatus status, const char* operation, const char* file, int line) {
  if (status == noErr) return true;
  AGLogStatusFailure(status, operation, file, line);
  return false;
}

AGAudioUnitNodes::AGAudioUnitNodes(const AudioComponentDescription& description, AGAudioController* audioController)
    : audioController_(audioController),
      componentDescription_(description),
      audioGraph_(audioController->audioGraph()) {}

AGAudioUnitNodes::~AGAudioUnitNodes() {
  // Goes first so that no notification can reach an owner that is being destroyed.
  plat::NotificationCenter::defaultCenter().removeObserver(observation_);
  if (!audioGraph_ || audioGraph_ != audioController_->audioGraph()) return;
  // Node 0 means the node was not made, as after a set-up that stopped halfway.
  if (node_) AG_UNIT_CHECK(audioGraph_->removeNode(node_), "AUGraphRemoveNode");
  if (inConverterNode_) AG_UNIT_CHECK(audioGraph_->removeNode(inConverterNode_), "AUGraphRemoveNode");
  if (outConverterNode_) AG_UNIT_CHECK(audioGraph_->removeNode(outConverterNode_), "AUGraphRemoveNode");
  AG_UNIT_CHECK(audioGraph_->update(), "AUGraphUpdate");
}

// Meant for one call per object: a second would overwrite the token, and the destructor could then
// remove only the later observer.
void AGAudioUnitNodes::observeGraphRecreation(std::function<void()> didRecreateGraph) {
  observation_ = plat::NotificationCenter::defaultCenter().addObserverForName(
      AGAudioControllerDidRecreateGraphNotification, audioController_,
      [didRecreateGraph = std::move(didRecreateGraph)](const plat::Notification&) { didRecreateGraph(); });
}

void AGAudioUnitNodes::takeNewGraph() {
  // The old ids are dropped without removeNode because they mean nothing in the new graph. The
  // stored generation stays as it is until complete() renews it.
  node_ = inConverterNode_ = outConverterNode_ = 0;
  audioUnit_.store(nullptr, std::memory_order_relaxed);
  outConverterUnit_.store(nullptr, std::memory_order_relaxed);
  audioGraph_ = audioController_->audioGraph();
}

bool AGAudioUnitNodes::fail(plat::Error* error, const char* message, OSStatus status) {
  if (error) *error = AGAudioControllerErrorWithMessage(message, status);
  return false;
}

bool AGAudioUnitNodes::addUnit(plat::AudioUnit** unit, plat::AudioUnit** outputConverter, plat::Error* error) {
  *unit = nullptr;
  *outputConverter = nullptr;
  // No graph call has run yet, so there is no status to pass on and one is supplied here.
  if (!audioGraph_) return fail(error, "Couldn't initialise audio unit", kAudioUnitErr_Uninitialized);
  OSStatus status = audioGraph_->addNode(componentDescription_, &node_);
  if (!AG_UNIT_CHECK(status, "AUGraphAddNode")) return fail(error, "Couldn't initialise audio unit", status);
  status = audioGraph_->nodeInfo(node_, nullptr, unit);
  if (!AG_UNIT_CHECK(status, "AUGraphNodeInfo")) return fail(error, "Couldn't initialise audio unit", status);
  AG_UNIT_CHECK((*unit)->setMaximumFramesPerSlice(kAGMaximumFramesPerSlice), "kAudioUnitProperty_MaximumFramesPerSlice");

  const AudioStreamBasicDescription& format = audioController_->audioDescription();
  status = (*unit)->setStreamFormat(plat::Scope::Output, 0, format);
  // Only a refused format calls for a converter; another failure is logged and the unit is used
  // without one.
  if (status != kAudioUnitErr_FormatNotSupported) {
    AG_UNIT_CHECK(status, "AudioUnitSetProperty(kAudioUnitProperty_StreamFormat)");
    return true;
  }
  AudioStreamBasicDescription own;
  AG_UNIT_CHECK((*unit)->getStreamFormat(plat::Scope::Output, 0, &own),
                "AudioUnitGetProperty(kAudioUnitProperty_StreamFormat)");
  // With the rate and channel count already matched, the converter has only the sample format left
  // to change. A unit at 48000 Hz mono under a 44100 Hz stereo controller is asked for 44100 Hz
  // stereo in its own sample format.
  own = AGAudioDescriptionAtRateAndChannelsOf(own, format);
  status = (*unit)->setStreamFormat(plat::Scope::Output, 0, own);
  if (!AG_UNIT_CHECK(status, "AudioUnitSetProperty(kAudioUnitProperty_StreamFormat)"))
    return fail(error, "Incompatible audio format", status);
  status = addConverter(own, format, &outConverterNode_, outputConverter);
  // Output 0 of the unit feeds input 0 of the converter. The first failing status is carried
  // along, so the single check below covers both steps.
  if (status == noErr) status = audioGraph_->connectNodeInput(node_, 0, outConverterNode_, 0);
  if (!AG_UNIT_CHECK(status, "Output converter setup")) return fail(error, "Couldn't setup converter audio unit", status);
  return true;
}

bool AGAudioUnitNodes::addInputConverter(const AudioStreamBasicDescription& from, const AudioStreamBasicDescription& to,
                                         plat::AudioUnit** converter, plat::Error* error) {
  // Needs addUnit to have succeeded, since node_ is the destination of the connection made next.
  OSStatus status = addConverter(from, to, &inConverterNode_, converter);
  if (status == noErr) status = audioGraph_->connectNodeInput(inConverterNode_, 0, node_, 0);
  if (!AG_UNIT_CHECK(status, "Input converter setup")) return fail(error, "Couldn't setup converter audio unit", status);
  return true;
}

OSStatus AGAudioUnitNodes::addConverter(const AudioStreamBasicDescription& from, const AudioStreamBasicDescription& to,
                                        AUNode* node, plat::AudioUnit** converter) {
  const AudioComponentDescription description = AGMakeAudioComponentDescription(
      kAudioUnitManufacturer_System, kAudioUnitType_FormatConverter, kAudioUnitSubType_AUConverter);
  // The id goes straight into the caller's member, so if a later step fails the destructor still
  // finds the node and removes it.
  OSStatus status = audioGraph_->addNode(description, node);
  if (AG_UNIT_CHECK(status, "AUGraphAddNode")) status = audioGraph_->nodeInfo(*node, nullptr, converter);
  if (status == noErr) status = (*converter)->setStreamFormat(plat::Scope::Input, 0, from);
  if (status == noErr) status = (*converter)->setStreamFormat(plat::Scope::Output, 0, to);
  if (status == noErr) status = (*converter)->setMaximumFramesPerSlice(kAGMaximumFramesPerSlice);
  return status;
}

void AGAudioUnitNodes::complete(plat::AudioUnit* unit, plat::AudioUnit* inputConverter,
                                plat::AudioUnit* outputConverter, const PreInitializeBlock& block) {
  AG_UNIT_CHECK(audioGraph_->update(), "AUGraphUpdate");
  // Runs before initialize() because some audio unit properties can be set only on an
  // uninitialised unit.
  if (block) block(unit);
  AG_UNIT_CHECK(unit->initialize(), "AudioUnitInitialize");
  if (inputConverter) AG_UNIT_CHECK(inputConverter->initialize(), "AudioUnitInitialize");
  if (outputConverter) AG_UNIT_CHECK(outputConverter->initialize(), "AudioUnitInitialize");

  audioUnit_.store(unit, std::memory_order_relaxed);
  outConverterUnit_.store(outputConverter, std::memory_order_relaxed);
  // Release: the units above are in place before the audio thread, which
  // acquires the generation, may use them.
  graphGeneration_.store(audioController_->graphGeneration(), std::memory_order_release);
}

plat::AudioUnit* AGAudioUnitNodes::outputUnit(const AGAudioController* audioController) const {
  // A stored generation of 3 against a controller at 4 gives null until complete() stores 4. The
  // initial all-ones value gives null before the first set-up. The acquire also makes the relaxed
  // loads below see the units stored before that generation.
  if (graphGeneration_.load(std::memory_order_acquire) != audioController->graphGeneration()) return nullptr;
  plat::AudioUnit* converter = outConverterUnit_.load(std::memory_order_relaxed);
  // The converter is the tail when there is one; rendering it pulls the unit through their
  // connection.
  return converter ? converter : audioUnit_.load(std::memory_order_relaxed);
}
