/*
 * Builds the records of a tree of channels and groups, searches it and walks it. A group is two
 * objects that point at each other: the group with its array of child records, and a record of its
 * own, whose ptr leads back to it and which stands in the parent's array. Searches compare ptr and
 * userInfo together, so the same code finds channels and groups. Recursion goes down wherever a
 * record's type says group.
 */
#include "audio_engine/internal/AGChannelTree.h"

#include "audio_engine/AGAudioPlayable.h"
#include "audio_engine/internal/AGAudioControllerRecords.h"

AGChannelTree::AGChannelTree(AGAudioController* controller) : controller_(controller) {
  // The root exists from the start, so that channels can be added even to
  // a controller whose audio system could not be set up.
  topGroup_ = makeGroup();
  topChannel_ = topGroup_->channel;
  topChannel_->userInfo = AGAudioSourceMainOutput;
}

// Channels that return the same render callback share this key; userInfo, the channel's address,
// tells them apart.
void* AGChannelTree::keyOf(const AGAudioPlayable* channel) {
  return reinterpret_cast<void*>(channel->renderCallback());
}

AGChannel* AGChannelTree::makeChannelRecord(AGAudioPlayable& channel,
                                            const AudioStreamBasicDescription& fallback) const {
  auto* record = new AGChannel;
  record->type = kAGChannelTypeChannel;
  record->ptr = keyOf(&channel);
  record->userInfo = &channel;
  record->playing.store(channel.channelIsPlaying(), std::memory_order_relaxed);
  record->volume.store(channel.volume(), std::memory_order_relaxed);
  record->pan.store(channel.pan(), std::memory_order_relaxed);
  record->muted = channel.channelIsMuted();
  const AudioStreamBasicDescription format = channel.audioDescription();
  // A sample rate of 0 counts as no format, and the fallback then replaces the whole description,
  // not just the rate.
  record->audioDescription = format.mSampleRate != 0 ? format : fallback;
  record->audioController = controller_;
  return record;
}

AGChannelGroup* AGChannelTree::makeGroup() const {
  auto* group = new AGChannelGroup;
  auto* record = new AGChannel;
  record->type = kAGChannelTypeGroup;
  record->ptr = group;
  record->audioController = controller_;
  group->channel = record;
  return group;
}

AGChannelGroup* AGChannelTree::groupContaining(void* ptr, void* userInfo, int* index) const {
  return groupContaining(ptr, userInfo, index, topGroup_);
}

// Depth first, testing a record before its children. The index counts within the returned group: a
// channel in slot 2 of a group in slot 0 of the top gives that inner group and 2. On a miss it is
// not written.
AGChannelGroup* AGChannelTree::groupContaining(void* ptr, void* userInfo, int* index, AGChannelGroup* group) const {
  for (int i = 0; i < group->channelCount; ++i) {
    AGChannel* record = group->channels[i];
    if (record->ptr == ptr && record->userInfo == userInfo) {
      if (index) *index = i;
      return group;
    }
    if (record->type == kAGChannelTypeGroup) {
      if (AGChannelGroup* found = groupContaining(ptr, userInfo, index, static_cast<AGChannelGroup*>(record->ptr)))
        return found;
    }
  }
  return nullptr;
}

// The key is computed afresh, so a channel must still return the callback its record was made
// with, or it is not found.
AGChannel* AGChannelTree::recordForChannel(AGAudioPlayable* channel) const {
  if (!channel) return nullptr;
  int index = 0;
  AGChannelGroup* group = groupContaining(keyOf(channel), channel, &index);
  return group ? group->channels[index] : nullptr;
}

AGChannelGroup* AGChannelTree::parentOfGroup(AGChannelGroup* group, int* index) const {
  if (!group || group == topGroup_) return nullptr;
  return groupContaining(group, nullptr, index);
}

std::vector<AGAudioPlayable*> AGChannelTree::channelsIn(AGChannelGroup* group, bool subtree) const {
  std::vector<AGAudioPlayable*> out;
  // With children A, G (holding B) and D, a subtree gives A, B, D and a single level gives A, D.
  const std::function<void(AGChannelGroup*)> gather = [&](AGChannelGroup* g) {
    for (int i = 0; i < g->channelCount; ++i) {
      AGChannel* record = g->channels[i];
      if (record->type == kAGChannelTypeChannel) {
        out.push_back(static_cast<AGAudioPlayable*>(record->userInfo));
      } else if (subtree) {
        gather(static_cast<AGChannelGroup*>(record->ptr));
      }
    }
  };
  gather(resolve(group));
  return out;
}

std::vector<AGChannelGroup*> AGChannelTree::groupsIn(AGChannelGroup* group) const {
  group = resolve(group);
  std::vector<AGChannelGroup*> out;
  for (int i = 0; i < group->channelCount; ++i) {
    if (group->channels[i]->type == kAGChannelTypeGroup)
      out.push_back(static_cast<AGChannelGroup*>(group->channels[i]->ptr));
  }
  return out;
}

// Parents come before children, the top record first. The record is read again after visit
// returns, so visit must not delete it.
void AGChannelTree::forEachRecord(const std::function<void(AGChannel*)>& visit) const {
  const std::function<void(AGChannel*)> walk = [&](AGChannel* record) {
    visit(record);
    if (record->type != kAGChannelTypeGroup) return;
    const auto* group = static_cast<AGChannelGroup*>(record->ptr);
    for (int i = 0; i < group->channelCount; ++i) walk(group->channels[i]);
  };
  walk(topChannel_);
}

void AGChannelTree::forgetGraph() { forgetGraph(topGroup_); }

// Handles are only zeroed, not disposed of. The tree's shape and the channels' own records stay,
// ready for a new graph.
void AGChannelTree::forgetGraph(AGChannelGroup* group) {
  group->mixerNode = 0;
  group->mixerAudioUnit = nullptr;
  group->converterNode = 0;
  group->converterUnit = nullptr;
  group->channel->audioDescription = AudioStreamBasicDescription{};
  // Its notification went with the unit; the next wiring installs it again.
  group->channel->setRenderNotification = false;
  group->levelMeter.clear();
  for (int i = 0; i < group->channelCount; ++i) {
    if (group->channels[i]->type == kAGChannelTypeGroup)
      forgetGraph(static_cast<AGChannelGroup*>(group->channels[i]->ptr));
  }
}
