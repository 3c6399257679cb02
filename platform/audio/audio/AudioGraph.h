#pragma once
// A processing graph: nodes (audio units made from component descriptions),
// connections from one node's output to another's input, and node input
// callbacks. One output node (the I/O unit) drives rendering: its device
// pulls the graph once per hardware cycle.
//
// Life cycle: addNode / open (units exist) / initialize (units render) /
// start (the device runs) / stop / uninitialize / close. Wiring changes made
// after initialize take effect at update(), which hands them to the render
// thread without blocking it. Every method runs on a non-audio thread.

#include <memory>
#include <vector>

#include "audio/Types.h"

namespace plat {

class AudioUnit;
class RenderEpoch;

struct NodeInteraction {
  enum class Kind { Connection, InputCallback };
  Kind kind = Kind::Connection;
  AUNode sourceNode = 0;  // connections only
  UInt32 sourceOutput = 0;
  AUNode destNode = 0;
  UInt32 destInput = 0;
  AURenderCallback callback = nullptr;  // input callbacks only
  void* refCon = nullptr;
};

class AudioGraph {
 public:
  AudioGraph();
  ~AudioGraph();
  AudioGraph(const AudioGraph&) = delete;
  AudioGraph& operator=(const AudioGraph&) = delete;

  // Node numbers start at 1. An unknown description answers
  // kAUGraphErr_InvalidAudioUnit.
  OSStatus addNode(const AudioComponentDescription& description, AUNode* outNode);
  // Removes the node and its interactions; takes effect at once when the
  // graph is not initialised, else at the next update().
  OSStatus removeNode(AUNode node);

  OSStatus open();
  OSStatus close();
  bool isOpen() const { return open_; }

  // The unit exists once the graph is open.
  OSStatus nodeInfo(AUNode node, AudioComponentDescription* outDescription, AudioUnit** outUnit) const;
  UInt32 nodeCount() const;

  // A destination input holds at most one interaction; a second answers
  // kAUGraphErr_InvalidConnection.
  OSStatus connectNodeInput(AUNode source, UInt32 sourceOutput, AUNode dest, UInt32 destInput);
  OSStatus disconnectNodeInput(AUNode dest, UInt32 destInput);
  OSStatus setNodeInputCallback(AUNode dest, UInt32 destInput, AURenderCallback callback, void* refCon);

  // Interactions involving the node (as source or destination). On entry
  // *ioCount is the room in `out`; on return the number written.
  OSStatus nodeInteractions(AUNode node, UInt32* ioCount, NodeInteraction* out) const;

  OSStatus initialize();
  OSStatus uninitialize();
  bool isInitialized() const { return initialized_; }

  // Applies wiring changes and node removals, initialises nodes added since.
  OSStatus update();

  OSStatus start();
  OSStatus stop();
  bool isRunning() const;

 private:
  struct Node;
  Node* find(AUNode node) const;
  // Makes the node's unit and gives it this graph's epoch.
  OSStatus makeUnit(Node& node);
  // True when the destination input already has an interaction.
  bool inputTaken(AUNode dest, UInt32 destInput) const;
  OSStatus applyWiring();
  void destroyRemoved();

  std::shared_ptr<RenderEpoch> epoch_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::vector<std::unique_ptr<Node>> removed_;
  std::vector<NodeInteraction> interactions_;
  AUNode nextNode_ = 1;
  bool open_ = false;
  bool initialized_ = false;
  bool running_ = false;
};

}  // namespace plat
