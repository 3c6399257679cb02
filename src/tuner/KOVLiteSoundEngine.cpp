/*
 * Builds an audio graph in which two samplers feed a mixer and the mixer feeds the output unit,
 * then plays single notes and MIDI sequences through it. The constructor starts the graph before
 * it loads the presets, because setupSampler does nothing until the graph is initialized. playMIDI
 * ties a sequence to the graph and keeps it with its player. A repeating timer polls that player's
 * time, turns it into a beat and a bar, and posts kBarChanged when the bar differs. A null graph_
 * means the build failed or cleanup() ran.
 */
#include "tuner/KOVLiteSoundEngine.h"

#include "audio/AudioGraph.h"
#include "audio/AudioUnit.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/SystemLog.h"
#include "foundation/Timer.h"
#include "midi/MusicPlayer.h"
#include "midi/MusicSequence.h"
#include "tuner/KOVSamplerPreset.h"
#include "tuner/KOVSoundEngine.h"
#include "tuner/checkAudioStatus.h"

const char* const kBarChanged = "kBarChanged";

namespace {

// tick() uses this for every sequence, whatever time signature the sequence carries.
constexpr int32_t kBeatsPerBar = 4;

}  // namespace

KOVLiteSoundEngine& KOVLiteSoundEngine::sharedSoundEngine() {
  // Held by pointer, so no destructor runs at exit, when other statics it uses might already be
  // gone.
  static KOVLiteSoundEngine* const shared = new KOVLiteSoundEngine;  // lives until the process ends
  return *shared;
}

KOVLiteSoundEngine::KOVLiteSoundEngine() {
  createAUGraph();
  startGraph();
  setupSampler(presetNumber_);
  loadMIDIFile();
}

KOVLiteSoundEngine::~KOVLiteSoundEngine() {
  // The timer's callback captures this, so it must stop before the members it reads go away.
  if (tickTimer_) tickTimer_->invalidate();
  cleanup();
}

bool KOVLiteSoundEngine::createAUGraph() {
  plat::systemLog("Creating the graph");
  graph_ = std::make_unique<plat::AudioGraph>();
  plat::AudioGraph& g = *graph_;
  // Each step runs only while ok is still true, so the first failure skips the rest and leads to
  // the reset below.
  bool ok = checkAudioStatus(g.addNode(KOVSamplerDescription(), &samplerNode_), "AUGraphAddNode") && addDrumNode();
  ok = ok && checkAudioStatus(g.addNode({kAudioUnitType_Output, kAudioUnitSubType_RemoteIO,
                                         kAudioUnitManufacturer_System, 0, 0},
                                        &ioNode_),
                              "AUGraphAddNode");
  ok = ok && checkAudioStatus(g.addNode({kAudioUnitType_Mixer, kAudioUnitSubType_MultiChannelMixer,
                                         kAudioUnitManufacturer_System, 0, 0},
                                        &mixerNode_),
                              "AUGraphAddNode");
  // As with any AUGraph, nodes have no audio units until the graph is open, so nodeInfo must come
  // after this.
  ok = ok && checkAudioStatus(g.open(), "AUGraphOpen");
  plat::AudioUnit* mixer = nullptr;
  ok = ok && checkAudioStatus(g.nodeInfo(samplerNode_, nullptr, &samplerUnit_), "AUGraphNodeInfo") &&
       checkAudioStatus(g.nodeInfo(samplerNodeDrum_, nullptr, &samplerUnitDrum_), "AUGraphicNodeInfo") &&
       checkAudioStatus(g.nodeInfo(ioNode_, nullptr, &ioUnit_), "AUGraphNodeInfo") &&
       checkAudioStatus(g.nodeInfo(mixerNode_, nullptr, &mixer), "AUGraphNodeInfo");
  if (!ok) {
    // Half a graph plays nothing: drop it, so later calls find none.
    graph_.reset();
    samplerUnit_ = samplerUnitDrum_ = ioUnit_ = nullptr;
    return false;
  }
  const AudioStreamBasicDescription format = plat::defaultUnitFormat();
  // Both ends of each connection get the same format before they are joined. The mixer is given
  // its two inputs, one per sampler, before either input's format is set.
  ok = checkAudioStatus(samplerUnit_->setStreamFormat(plat::Scope::Output, 0, format), "AudioUnitSetProperty") &&
       checkAudioStatus(samplerUnitDrum_->setStreamFormat(plat::Scope::Output, 0, format), "AudioUnitSetProperty") &&
       checkAudioStatus(mixer->setElementCount(plat::Scope::Input, 2), "AudioUnitSetProperty") &&
       checkAudioStatus(mixer->setStreamFormat(plat::Scope::Input, 0, format), "AudioUnitSetProperty") &&
       checkAudioStatus(mixer->setStreamFormat(plat::Scope::Input, 1, format), "AudioUnitSetProperty") &&
       checkAudioStatus(mixer->setStreamFormat(plat::Scope::Output, 0, format), "AudioUnitSetProperty") &&
       checkAudioStatus(ioUnit_->setStreamFormat(plat::Scope::Input, 0, format), "AudioUnitSetProperty") &&
       checkAudioStatus(g.connectNodeInput(samplerNode_, 0, mixerNode_, 0), "AUGraphConnectNodeInput") &&
       checkAudioStatus(g.connectNodeInput(samplerNodeDrum_, 0, mixerNode_, 1), "AUGraphConnectNodeInput") &&
       checkAudioStatus(g.connectNodeInput(mixerNode_, 0, ioNode_, 0), "AUGraphConnectNodeInput");
  if (ok) plat::systemLogf("AUGraph is configured: %u nodes", static_cast<unsigned>(g.nodeCount()));
  return ok;
}

bool KOVLiteSoundEngine::addDrumNode() {
  // createAUGraph calls this between adding the instrument and the output, while the graph is not
  // yet open.
  return graph_ && checkAudioStatus(graph_->addNode(KOVSamplerDescription(), &samplerNodeDrum_), "AUGraphAddNode");
}

void KOVLiteSoundEngine::startGraph() {
  if (!graph_) return;
  // An initialized graph is not initialized again and a running one is not started again, so a
  // repeated call only sets playing_.
  if (!graph_->isInitialized() && !checkAudioStatus(graph_->initialize(), "AUGraphInitialize")) return;
  if (!graph_->isRunning() && !checkAudioStatus(graph_->start(), "AUGraphStart")) return;
  playing_ = true;
}

void KOVLiteSoundEngine::stopAUGraph() {
  plat::systemLog("Stopping audio processing graph");
  if (graph_ && graph_->isRunning() && checkAudioStatus(graph_->stop(), "AUGraphStop")) playing_ = false;
}

void KOVLiteSoundEngine::setupSampler(uint8_t preset) {
  // The cast makes 128 to 255 negative: 127 passes, while 128 becomes -128 and is turned away. The
  // number only decides whether to load; the two files are the same for each accepted preset.
  if (!graph_ || !graph_->isInitialized() || static_cast<int8_t>(preset) < 0) return;
  const plat::Bundle& bundle = plat::Bundle::mainBundle();
  loadFromPresetURL(bundle.pathForResource("Piano3", "aupreset"), samplerUnit_);
  loadFromPresetURL(bundle.pathForResource("Drum", "aupreset"), samplerUnitDrum_);
}

void KOVLiteSoundEngine::setPresetNumber(uint8_t preset) {
  plat::systemLogf("setPresetNumber %d", preset);
  presetNumber_ = preset;
  if (graph_) setupSampler(preset);
}

OSStatus KOVLiteSoundEngine::loadFromPresetURL(const std::string& path, plat::AudioUnit* unit) {
  const plat::Value preset = plat::readPropertyList(path);
  // Checked before the unit is touched, so an unreadable file leaves the unit's current preset in
  // place.
  if (!preset.isDictionary()) return kAudioUnitErr_InvalidFile;
  return KOVSetSamplerPreset(unit, preset, path);
}

void KOVLiteSoundEngine::playNoteOn(uint32_t note, uint32_t velocity) {
  plat::systemLogf("playNoteOn %u %u cmd %x", note, velocity, 144u);
  // 144 is 0x90, a MIDI note-on for the first channel; the 128 in playNoteOff is 0x80, the
  // matching note-off.
  checkAudioStatus(KOVSendMIDI(samplerUnit_, 144, note, velocity), "NoteOn");
}

void KOVLiteSoundEngine::playNoteOff(uint32_t note) {
  checkAudioStatus(KOVSendMIDI(samplerUnit_, 128, note, 0), "NoteOff");
}

void KOVLiteSoundEngine::playMIDI(std::shared_ptr<plat::MusicPlayer> player,
                                  std::shared_ptr<plat::MusicSequence> sequence) {
  // Forgets the last position, so the next tick can report a beat and bar even if they equal those
  // of the previous song.
  currentBar_ = currentBeat_ = -1;
  plat::systemLog("starting playMIDI");
  if (!player || !sequence) return;
  // A missing graph is turned into an error status so that it is reported like a failed call. This
  // comes before the old player is stopped, so that one plays on.
  if (!checkAudioStatus(graph_ ? noErr : plat::kAudioToolboxErr_NoSequence, "MusicSequenceSetAUGraph")) return;
  if (player_ && player_ != player) player_->stop();
  sequence->setAUGraph(graph_.get());
  // Set after the graph, since a node number has meaning only within its graph. A sequence without
  // a second track gives null and is played without this step.
  if (plat::MusicTrack* drums = sequence->track(1)) drums->setDestNode(samplerNodeDrum_);
  // The player receives a bare pointer below, so the engine takes its share of the sequence first
  // to keep it alive.
  sequence_ = std::move(sequence);
  player_ = std::move(player);
  if (!checkAudioStatus(player_->setSequence(sequence_.get()), "MusicPlayerSetSequence")) return;
  checkAudioStatus(player_->start(), "playMIDI");
}

void KOVLiteSoundEngine::playMIDIFile() {
  plat::systemLog("starting music player");
  if (!player_) return;
  // In bars of four beats, 28 / 4 = 7 full bars are skipped.
  player_->setTime(28.0);
  checkAudioStatus(player_->start(), "MusicPlayerStart");
}

void KOVLiteSoundEngine::stopPlayintMIDIFile() {
  if (!player_) return;
  plat::systemLog("stopping music player");
  checkAudioStatus(player_->stop(), "MusicPlayerStop");
}

void KOVLiteSoundEngine::cleanup() {
  // The order is player, sequence, graph, because each uses the next. The caller may still share
  // the player, so it is parted from the sequence before the engine lets go of both.
  if (player_) {
    checkAudioStatus(player_->stop(), "MusicPlayerStop");
    player_->setSequence(nullptr);
  }
  player_.reset();
  // Disposing of track 0 moves the next track into its place, so the loop asks for track 0 until
  // none is left. A failed disposal must break out, or the same track would come back forever.
  if (sequence_)
    while (plat::MusicTrack* first = sequence_->track(0))
      if (!checkAudioStatus(sequence_->disposeTrack(first), "MusicSequenceDisposeTrack")) break;
  sequence_.reset();
  if (graph_) {
    if (graph_->isRunning()) checkAudioStatus(graph_->stop(), "AUGraphStop");
    checkAudioStatus(graph_->close(), "DisposeAUGraph");
    graph_.reset();
  }
  // These units came from the closed graph, so the accessors must not hand them out any longer.
  samplerUnit_ = samplerUnitDrum_ = ioUnit_ = nullptr;
  playing_ = false;
}

void KOVLiteSoundEngine::iterate(const plat::MusicTrack& track) {
  for (plat::MusicEventIterator it(track); it.hasCurrentEvent(); it.nextEvent()) {
    const plat::MusicEvent& e = it.currentEvent();
    plat::systemLogf("event timeStamp %f ", e.time);
    switch (e.type) {
      case plat::MusicEventType::ExtendedTempo:
        plat::systemLogf("ExtendedTempoEvent, bpm %f", e.bpm);
        break;
      case plat::MusicEventType::Meta:
        plat::systemLogf("MIDIMetaEvent, event type %d", e.meta.metaEventType);
        break;
      case plat::MusicEventType::MIDINoteMessage:
        plat::systemLogf("note event channel %d", e.note.channel);
        plat::systemLogf("note event note %d", e.note.note);
        plat::systemLogf("note event duration %f", static_cast<double>(e.note.duration));
        plat::systemLogf("note event velocity %d", e.note.velocity);
        break;
      case plat::MusicEventType::MIDIChannelMessage:
        // The upper half of the status byte is the message kind and the lower half the channel:
        // 192 is 0xC0, a program change on channel 0, while 193 is only logged.
        plat::systemLogf("channel event status %X", e.channel.status);
        plat::systemLogf("channel event d1 %X", e.channel.data1);
        plat::systemLogf("channel event d2 %X", e.channel.data2);
        // A program change on the first channel picks the instrument.
        if (e.channel.status == 192) setPresetNumber(e.channel.data1);
        break;
    }
  }
}

void KOVLiteSoundEngine::loadNext(int32_t bar) {
  // After loadNext(5), a call of loadNext(6) changes nothing and nextBar() still gives 5.
  if (nextBarLoaded_) return;
  nextBar_ = bar;
  nextBarLoaded_ = true;
}

void KOVLiteSoundEngine::addASeq() {
  if (player_) plat::systemLogf("Current Time:%f", player_->time());
}

void KOVLiteSoundEngine::loadMIDIFile() {
  // Stops an earlier timer, so that calling this again does not leave two of them ticking.
  if (tickTimer_) tickTimer_->invalidate();
  tickTimer_ = plat::Timer::schedule(0.01, true, [this](plat::Timer&) { tick(); });
  tickTimer_->fire();
}

void KOVLiteSoundEngine::tick() {
  // The timer runs from construction and goes on after cleanup(), so ticks without a player are
  // normal.
  if (!player_) return;
  const KOVBarTimeCode now = KOVBarTimeCodeAt(player_->time(), kBeatsPerBar);
  // The beat goes first, so an observer of kBarChanged that reads currentBeat() finds the beat of
  // the new position.
  setCurrentBeat(now.beat);
  setCurrentBar(now.bar);
}

void KOVLiteSoundEngine::setCurrentBeat(int32_t beat) {
  if (beat == currentBeat_) return;
  currentBeat_ = beat;
  plat::systemLogf("BeatChanged, %d", beat);
}

void KOVLiteSoundEngine::setCurrentBar(int32_t bar) {
  if (bar == currentBar_) return;
  // Stored before the post, so an observer that calls currentBar() gets the new bar.
  currentBar_ = bar;
  plat::systemLogf("BarChanged, %d", bar);
  plat::NotificationCenter::defaultCenter().post(kBarChanged);
}
