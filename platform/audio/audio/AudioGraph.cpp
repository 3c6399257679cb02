/*
 * Keeps a graph of audio units as a list of nodes and a list of interactions, and turns the
 * interactions into unit input sources in one place, applyWiring(). Connecting, disconnecting and
 * setting callbacks only edit the list; the units see the result at initialize(), at update(), or
 * when a node is removed while the graph is uninitialised. While open_ is set each node has a
 * unit, and start() needs an initialised graph. close() and destroyRemoved() hand units to the
 * RenderEpoch shared by the graph's units instead of deleting them on the spot.
 */
#include "audio/AudioGraph.h"

#include <algorithm>

#include "audio/AudioUnit.h"
#include "audio/AudioUnitRegistry.h"
#include "audio/RenderEpoch.h"

namespace plat {

struct AudioGraph::Node {
  AUNode id = 0;
  AudioComponentDescription description;
  std::unique_ptr<AudioUnit> unit;
  // Inputs whose source this graph set, so that a removed interaction
  // clears them again.
  std::vector<UInt32> wiredInputs;
};

AudioGraph::AudioGraph() : epoch_(std::make_shared<RenderEpoch>()) {}

AudioGraph::~AudioGraph() {
  // The device has to stop pulling before the units are torn down; both calls return early when
  // there is nothing to undo.
  stop();
  uninitialize();
  // Nothing renders now: units can go in any order.
  removed_.clear();
  nodes_.clear();
}

AudioGraph::Node* AudioGraph::find(AUNode node) const {
  for (const auto& n : nodes_)
    if (n->id == node) return n.get();
  return nullptr;
}

UInt32 AudioGraph::nodeCount() const { return UInt32(nodes_.size()); }

OSStatus AudioGraph::makeUnit(Node& node) {
  node.unit = makeAudioUnit(node.description);
  if (!node.unit) return kAUGraphErr_InvalidAudioUnit;
  // A plain pointer: epoch_ belongs to the graph and has to outlive the unit. The destructor
  // empties nodes_ and removed_ in its body, before the members go.
  node.unit->epoch_ = epoch_.get();
  return noErr;
}

bool AudioGraph::inputTaken(AUNode dest, UInt32 destInput) const {
  return std::any_of(interactions_.begin(), interactions_.end(),
                     [&](const NodeInteraction& i) { return i.destNode == dest && i.destInput == destInput; });
}

OSStatus AudioGraph::addNode(const AudioComponentDescription& description, AUNode* outNode) {
  if (!outNode) return kAudio_ParamError;
  if (!isAudioUnitTypeRegistered(description)) return kAUGraphErr_InvalidAudioUnit;
  auto node = std::make_unique<Node>();
  // The number is used up even if makeUnit() fails below; removal does not give numbers back, so
  // an old AUNode does not come to mean a newer node.
  node->id = nextNode_++;
  node->description = description;
  if (open_) {
    const OSStatus status = makeUnit(*node);
    if (status != noErr) return status;
  }
  *outNode = node->id;
  nodes_.push_back(std::move(node));
  return noErr;
}

OSStatus AudioGraph::removeNode(AUNode node) {
  auto it = std::find_if(nodes_.begin(), nodes_.end(), [&](const auto& n) { return n->id == node; });
  if (it == nodes_.end()) return kAUGraphErr_NodeNotFound;
  // An output unit stops at once, even in an initialised graph, where the rest of the removal
  // waits for update().
  if ((*it)->unit && (*it)->unit->isOutputUnit()) (*it)->unit->stopOutput();
  std::erase_if(interactions_, [&](const NodeInteraction& i) { return i.destNode == node || i.sourceNode == node; });
  // The unit stays alive in removed_, since other units may still have it as their input source
  // until applyWiring() replaces or clears that.
  removed_.push_back(std::move(*it));
  nodes_.erase(it);
  if (!initialized_) {
    applyWiring();
    destroyRemoved();
  }
  return noErr;
}

void AudioGraph::destroyRemoved() {
  // The units may still be in a render cycle that began before the wiring
  // changed; they go through the epoch like any other render state.
  for (auto& node : removed_) {
    if (node->unit) node->unit->uninitialize();
    epoch_->retire(std::move(node->unit));
  }
  removed_.clear();
}

OSStatus AudioGraph::open() {
  if (open_) return noErr;
  for (auto& node : nodes_) {
    // An open() that failed part way leaves the units it had made; a retry keeps them and makes
    // the rest.
    if (node->unit) continue;
    const OSStatus status = makeUnit(*node);
    if (status != noErr) return status;
  }
  open_ = true;
  return noErr;
}

OSStatus AudioGraph::close() {
  stop();
  uninitialize();
  for (auto& node : nodes_) epoch_->retire(std::move(node->unit));
  removed_.clear();
  open_ = false;
  return noErr;
}

OSStatus AudioGraph::nodeInfo(AUNode node, AudioComponentDescription* outDescription, AudioUnit** outUnit) const {
  Node* n = find(node);
  if (!n) return kAUGraphErr_NodeNotFound;
  if (outDescription) *outDescription = n->description;
  if (outUnit) {
    if (!n->unit) return kAUGraphErr_InvalidAudioUnit;  // not open yet
    *outUnit = n->unit.get();
  }
  return noErr;
}

OSStatus AudioGraph::connectNodeInput(AUNode source, UInt32 sourceOutput, AUNode dest, UInt32 destInput) {
  if (!find(source) || !find(dest)) return kAUGraphErr_NodeNotFound;
  if (source == dest || inputTaken(dest, destInput)) return kAUGraphErr_InvalidConnection;
  NodeInteraction i;
  i.kind = NodeInteraction::Kind::Connection;
  i.sourceNode = source;
  i.sourceOutput = sourceOutput;
  i.destNode = dest;
  i.destInput = destInput;
  interactions_.push_back(i);
  return noErr;
}

OSStatus AudioGraph::setNodeInputCallback(AUNode dest, UInt32 destInput, AURenderCallback callback, void* refCon) {
  if (!find(dest)) return kAUGraphErr_NodeNotFound;
  if (!callback) return kAudio_ParamError;
  if (inputTaken(dest, destInput)) return kAUGraphErr_InvalidConnection;
  NodeInteraction i;
  i.kind = NodeInteraction::Kind::InputCallback;
  i.destNode = dest;
  i.destInput = destInput;
  i.callback = callback;
  i.refCon = refCon;
  interactions_.push_back(i);
  return noErr;
}

OSStatus AudioGraph::disconnectNodeInput(AUNode dest, UInt32 destInput) {
  if (!find(dest)) return kAUGraphErr_NodeNotFound;
  std::erase_if(interactions_,
                [&](const NodeInteraction& i) { return i.destNode == dest && i.destInput == destInput; });
  return noErr;
}

OSStatus AudioGraph::nodeInteractions(AUNode node, UInt32* ioCount, NodeInteraction* out) const {
  if (!ioCount) return kAudio_ParamError;
  if (!find(node)) return kAUGraphErr_NodeNotFound;
  UInt32 written = 0;
  for (const auto& i : interactions_) {
    if (i.destNode != node && i.sourceNode != node) continue;
    // Not an error: with three matches and *ioCount at 2, two are written and the status is noErr.
    // With a null out the loop only counts, still up to *ioCount.
    if (written == *ioCount) break;
    if (out) out[written] = i;
    ++written;
  }
  *ioCount = written;
  return noErr;
}

// Rebuilds the input sources from interactions_, one destination node at a time. A failure does
// not end the walk: the first bad status is kept for the caller and the remaining inputs are still
// wired.
OSStatus AudioGraph::applyWiring() {
  OSStatus result = noErr;
  for (auto& node : nodes_) {
    if (!node->unit) continue;
    std::vector<UInt32> wired;
    for (const auto& i : interactions_) {
      if (i.destNode != node->id) continue;
      AudioUnit::InputSource source;
      if (i.kind == NodeInteraction::Kind::Connection) {
        Node* from = find(i.sourceNode);
        if (!from || !from->unit) continue;
        // A connection carries the source's output format to the input.
        AudioStreamBasicDescription format;
        OSStatus status = from->unit->getStreamFormat(Scope::Output, i.sourceOutput, &format);
        if (status == noErr) status = node->unit->setStreamFormat(Scope::Input, i.destInput, format);
        if (status != noErr) {
          if (result == noErr) result = status;
          continue;
        }
        source.kind = AudioUnit::InputSource::Kind::Connection;
        source.unit = from->unit.get();
        source.unitOutput = i.sourceOutput;
      } else {
        source.kind = AudioUnit::InputSource::Kind::Callback;
        source.callback = i.callback;
        source.refCon = i.refCon;
      }
      const OSStatus status = node->unit->setSource(i.destInput, source);
      if (status != noErr && result == noErr) result = status;
      if (status == noErr) wired.push_back(i.destInput);
    }
    // If wiredInputs was {0, 1} and only input 0 was wired this time, input 1 gets an empty
    // source. An input whose wiring failed above is treated the same way, while inputs this graph
    // has not set are left alone.
    for (UInt32 input : node->wiredInputs)
      if (std::find(wired.begin(), wired.end(), input) == wired.end()) node->unit->setSource(input, {});
    node->wiredInputs = std::move(wired);
  }
  return result;
}

OSStatus AudioGraph::initialize() {
  if (!open_) {
    const OSStatus status = open();
    if (status != noErr) return status;
  }
  if (initialized_) return noErr;
  OSStatus result = applyWiring();
  for (auto& node : nodes_) {
    const OSStatus status = node->unit->initialize();
    if (status != noErr && result == noErr) result = status;
  }
  destroyRemoved();
  initialized_ = result == noErr;
  // One unit that fails takes the others down too, so a failed initialize() can be tried again
  // from the start.
  if (!initialized_)
    for (auto& node : nodes_) node->unit->uninitialize();
  return result;
}

OSStatus AudioGraph::uninitialize() {
  if (!initialized_) return noErr;
  stop();
  for (auto& node : nodes_)
    if (node->unit) node->unit->uninitialize();
  initialized_ = false;
  epoch_->collect();
  return noErr;
}

OSStatus AudioGraph::update() {
  OSStatus result = applyWiring();
  if (initialized_) {
    for (auto& node : nodes_) {
      // Units that are already initialised carry on untouched; this pass is for nodes added since.
      // A failure is reported but leaves the graph initialised.
      if (node->unit->isInitialized()) continue;
      const OSStatus status = node->unit->initialize();
      if (status != noErr && result == noErr) result = status;
    }
  }
  // Has to follow applyWiring(): until then a remaining unit may still name a removed one as its
  // source.
  destroyRemoved();
  epoch_->collect();
  return result;
}

OSStatus AudioGraph::start() {
  if (!initialized_) return kAudioUnitErr_Uninitialized;
  // Starts the first output unit in node order and looks no further; a graph without one answers
  // kAUGraphErr_OutputNodeErr.
  for (auto& node : nodes_) {
    if (!node->unit->isOutputUnit()) continue;
    const OSStatus status = node->unit->startOutput();
    running_ = status == noErr;
    return status;
  }
  return kAUGraphErr_OutputNodeErr;
}

OSStatus AudioGraph::stop() {
  if (!running_) return noErr;
  for (auto& node : nodes_)
    if (node->unit && node->unit->isOutputUnit()) node->unit->stopOutput();
  running_ = false;
  epoch_->collect();
  return noErr;
}

bool AudioGraph::isRunning() const {
  // running_ only records that start() succeeded; the first output unit has the last word, and
  // without one the answer is false.
  if (!running_) return false;
  for (const auto& node : nodes_)
    if (node->unit && node->unit->isOutputUnit()) return node->unit->isOutputRunning();
  return false;
}

}  // namespace plat
