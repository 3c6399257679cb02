/*
 * Delays the destruction of things the render thread may still be using. retire() hands a batch's
 * plain memory to the I/O unit's render epoch and keeps the batch's objects in pending_, tied to
 * that memory by a weak pointer. Once the epoch has freed the memory the pointer expires, and
 * releaseDue() lets the objects go.
 */
#include "audio_engine/internal/AGRenderRetirement.h"

#include <utility>

#include "audio/AudioUnit.h"
#include "audio/RenderEpoch.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGFloatConverter.h"
#include "audio_engine/internal/AGAudioControllerRecords.h"

namespace {

// The plain memory of a batch, freed by the epoch; `cycles` goes with it.
struct RetiredMemory {
  std::vector<AGChannel*> records;
  std::vector<AGChannelGroup*> groups;
  std::vector<std::unique_ptr<AGFloatConverter>> converters;
  std::vector<AudioBufferList*> lists;
  std::shared_ptr<void> cycles = std::make_shared<char>();

  ~RetiredMemory() {
    for (AGChannel* record : records) delete record;
    for (AGChannelGroup* group : groups) delete group;
    for (AudioBufferList* list : lists) AGAudioBufferListDispose(list);
  }
};

}  // namespace

void AGRenderRetirement::retire(plat::AudioUnit* io, Batch batch) {
  auto memory = std::make_unique<RetiredMemory>();
  memory->records = std::move(batch.records);
  memory->groups = std::move(batch.groups);
  memory->converters = std::move(batch.converters);
  memory->lists = std::move(batch.lists);
  // Taken before the memory is moved away. It expires exactly when the RetiredMemory is destroyed.
  const std::weak_ptr<void> cycles = memory->cycles;
  if (io) io->renderEpoch().retire(std::move(memory));
  memory.reset();  // nothing renders without an I/O unit
  if (!batch.objects.empty()) pending_.push_back({cycles, std::move(batch.objects)});
  // Without an I/O unit the memory is already gone, so this releases the new objects at once.
  releaseDue(nullptr);
}

void AGRenderRetirement::releaseDue(plat::AudioUnit* io) {
  if (io) io->renderEpoch().collect();
  // Out of the list before they go: a destructor may retire more.
  std::vector<Pending> due;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->cycles.expired()) {
      due.push_back(std::move(*it));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

void AGRenderRetirement::releaseAll() {
  // Emptied without looking at the cycles, and swapped out first so that a destructor can add to
  // pending_ meanwhile.
  std::vector<Pending> all = std::exchange(pending_, {});
  all.clear();
}
