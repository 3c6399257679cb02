#pragma once
// The controller's tree of channel groups: the top-level group with its
// record, and every record below them (AGAudioControllerRecords.h). It
// makes records, answers where a member sits and walks the tree; the
// controller decides when the tree changes (member arrays only inside
// synchronous exchanges), wires it into the graph and lets records go.
//
// Main thread. The audio thread reads the records during render cycles.

#include <functional>
#include <vector>

#include "audio/Types.h"

class AGAudioController;
class AGAudioPlayable;
struct AGChannel;
struct AGChannelGroup;

class AGChannelTree {
 public:
  // Makes the root: the top-level group and its record.
  explicit AGChannelTree(AGAudioController* controller);
  // Frees nothing: the controller lets the root go with everything below it
  // (and the objects it keeps for them) before the tree ends.
  ~AGChannelTree() = default;
  AGChannelTree(const AGChannelTree&) = delete;
  AGChannelTree& operator=(const AGChannelTree&) = delete;

  AGChannelGroup* topGroup() const { return topGroup_; }
  AGChannel* topChannel() const { return topChannel_; }
  // A group handle as callers give it: null stands for the top-level group.
  AGChannelGroup* resolve(AGChannelGroup* group) const { return group ? group : topGroup_; }

  // How a channel's record is known: its render function, with the channel
  // as user data.
  static void* keyOf(const AGAudioPlayable* channel);
  // A record for `channel`, not yet in any group; its format is the
  // channel's, or `fallback` while the channel has none.
  AGChannel* makeChannelRecord(AGAudioPlayable& channel, const AudioStreamBasicDescription& fallback) const;
  // A group with its record, not yet in any group.
  AGChannelGroup* makeGroup() const;

  // The group holding the member (ptr, userInfo) and its slot (when asked),
  // searched depth first; null when none does.
  AGChannelGroup* groupContaining(void* ptr, void* userInfo, int* index) const;
  AGChannel* recordForChannel(AGAudioPlayable* channel) const;
  // The group's parent and its slot there; null for the top level and for
  // a group not in the tree.
  AGChannelGroup* parentOfGroup(AGChannelGroup* group, int* index) const;
  // The channels of a group (null: the top level), or of its whole subtree,
  // depth first in slot order.
  std::vector<AGAudioPlayable*> channelsIn(AGChannelGroup* group, bool subtree) const;
  std::vector<AGChannelGroup*> groupsIn(AGChannelGroup* group) const;
  // Every record, the top-level one first, depth first in slot order.
  void forEachRecord(const std::function<void(AGChannel*)>& visit) const;

  // The graph is gone: every group forgets its nodes, format, render
  // notification and meter; the records stay for the next set-up.
  void forgetGraph();

 private:
  AGChannelGroup* groupContaining(void* ptr, void* userInfo, int* index, AGChannelGroup* group) const;
  static void forgetGraph(AGChannelGroup* group);

  AGAudioController* controller_;
  AGChannelGroup* topGroup_;
  AGChannel* topChannel_;
};
