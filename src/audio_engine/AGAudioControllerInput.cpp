// The input path: input tables, the status update that rebuilds them after
// every change of input, and the audio-thread input callback that hands
// captured audio to input filters and receivers.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/AudioConverter.h"
#include "audio/AudioSession.h"
#include "audio/AudioUnit.h"
#include "audio/RenderEpoch.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGAudioFilter.h"
#include "audio_engine/AGAudioReceiver.h"
#include "audio_engine/AGAudioTimingReceiver.h"
#include "audio_engine/AGFloatConverter.h"
#include "audio_engine/AGLinkbusInputPort.h"
#include "audio_engine/AGStatusCheck.h"
#include "audio_engine/internal/AGAudioControllerMessageExchange.h"
#include "audio_engine/internal/AGAudioControllerRecords.h"
#include "audio_engine/internal/AGInputPath.h"
#include "audio_engine/internal/AGLevelMeter.h"
#include "audio_engine/internal/AGRenderRetirement.h"

namespace {

// The status of an input cycle without frames.
constexpr OSStatus kNoFramesStatus = -2222;

// Audio thread only: stamps inter-app input, which has no device clock.
double gRunningInputSampleTime = 0;

// Input tables replaced on the audio thread, freed once no render cycle that
// could still see them runs (a caller that served a stalled audio thread's
// exchange itself must not free them under a cycle in progress).
struct RetiredInput {
  // Only the array itself. Converters and buffer lists are listed separately in the next fields,
  // because the tables that replace these may go on using the same ones.
  AGInputCallbackTable* tables = nullptr;
  std::vector<plat::AudioConverter*> converters;
  std::vector<AudioBufferList*> lists;
  AGLevelMeter::Converter meter;

  // Frees exactly what was handed over. Whoever fills the record must leave out any pointer that
  // the installed tables still hold, or the audio thread would use freed memory.
  ~RetiredInput() {
    for (plat::AudioConverter* converter : converters) delete converter;
    for (AudioBufferList* list : lists) AGAudioBufferListDispose(list);
    delete[] tables;
    if (meter.converter || meter.scratch) AGLevelMeter::dispose(meter);
  }
};

// Ownership moves to the I/O unit's render epoch. Without a unit the unique_ptr dies on return,
// which runs the destructor at once.
void retireInputAfterRender(plat::AudioUnit* io, std::unique_ptr<RetiredInput> retired) {
  if (io) io->renderEpoch().retire(std::move(retired));  // else nothing renders: freed here
}

}  // namespace

// The producer token of an input table: built per table and cycle, copied
// for each filter step.
struct AGInputPath::Token {
  AGInputPath* path;
  AGInputCallbackTable* table;
  // The captured audio in the raw format, read by the innermost step. All tables of a cycle share
  // it, so no step may write to it.
  AudioBufferList* raw;
  AudioTimeStamp timeStamp;
  AudioUnitRenderActionFlags* ioActionFlags;
  // How far down the filter chain this token stands. 0 means no filter has run yet, and produce
  // uses it to pick the next one.
  int32_t filtersEntered;
};

// Table 0 exists from the start and serves callbacks without a channel selection. Other methods
// read tables[0] without checking the count, so the array must never be empty.
AGInputPath::AGInputPath(AGAudioController& controller, const AGCallbackTable& timing,
                         std::atomic<OSStatus>& renderFailure)
    : controller_(controller), timing_(timing), renderFailure_(renderFailure) {
  installed_.tables = new AGInputCallbackTable[1];
  installed_.tableCount = 1;
}

// The table buffers go first, because disposeTableBuffers walks the array that is deleted next.
AGInputPath::~AGInputPath() {
  disposeTableBuffers();
  delete[] installed_.tables;
  AGAudioBufferListDispose(installed_.rawList);
}

// Frees what the tables point to but keeps the array, its callbacks and channel maps. The pointers
// are nulled so that a second call cannot free them twice.
void AGInputPath::disposeTableBuffers() {
  for (int i = 0; i < installed_.tableCount; ++i) {
    AGInputCallbackTable& table = installed_.tables[i];
    delete table.audioConverter;
    table.audioConverter = nullptr;
    AGAudioBufferListDispose(table.audioBufferList);
    table.audioBufferList = nullptr;
  }
}

// Pull chain: a filter gets this same function as its producer and calls it to obtain its input.
// With two filters, render enters with 0 and the first filter runs; its pull enters with 1 and the
// second runs; that one's pull enters with 2, finds no filter left and fetches the raw audio.
OSStatus AGInputPath::produce(void* producerToken, AudioBufferList* audio, UInt32* frames) {
  auto* token = static_cast<Token*>(producerToken);
  AGInputCallbackTable* table = token->table;

  if (const AGCallback* entry = AGNextFilter(table->callbacks, token->filtersEntered)) {
    // A copy, so the caller's token keeps its position and a filter that pulls again starts at the
    // same step. It lives on this stack frame: a filter must not keep the producer token after it
    // returns.
    Token next = *token;
    next.filtersEntered = token->filtersEntered + 1;
    const auto filter = reinterpret_cast<AGAudioFilterCallback>(entry->callback);
    return filter(static_cast<AGAudioFilter*>(entry->userInfo), &token->path->controller_, &AGInputPath::produce, &next,
                  &token->timeStamp, *frames, audio);
  }

  AudioBufferList* raw = token->raw;
  if (!table->audioConverter) {
    // Without a converter both sides have the same format, so bytes are copied as they are. Taking
    // the smaller count and size matters for inter-app input: raw then claims a whole slice, while
    // the table's list is sized for this cycle's frames, and only those are copied.
    const UInt32 count = std::min(audio->mNumberBuffers, raw->mNumberBuffers);
    for (UInt32 b = 0; b < count; ++b) {
      const UInt32 bytes = std::min(audio->mBuffers[b].mDataByteSize, raw->mBuffers[b].mDataByteSize);
      std::memcpy(audio->mBuffers[b].mData, raw->mBuffers[b].mData, bytes);
      audio->mBuffers[b].mDataByteSize = bytes;
    }
    return noErr;
  }
  // Same rate on both sides: one pass, without allocation.
  const OSStatus status = table->audioConverter->convertComplexBuffer(*frames, *raw, *audio);
  // The failure is left for housekeeping through the atomic and noErr is returned, so the filters
  // and receivers of this table still get their call.
  if (status != noErr) token->path->renderFailure_.store(status, std::memory_order_relaxed);
  return noErr;
}

// Runs one input cycle: fetch the audio into the raw list, then let each table that has a buffer
// list pull it through its filters and pass it to its receivers, and finally measure the raw
// audio.
OSStatus AGInputPath::render(AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                             UInt32 frames) {
  const Installed& in = installed_;
  AudioBufferList* raw = in.rawList;
  // The status update installs a null raw list when there is no input, and that alone switches the
  // whole cycle off.
  if (!raw) return noErr;
  // A local copy, since the inter-app branch replaces the sample time and the caller's stamp is
  // const.
  AudioTimeStamp timeStamp = *inTimeStamp;
  AGAudioController* c = &controller_;

  AGLinkbusInputPort* const linkbus = in.linkbusPortInUse;
  if (linkbus) {
    linkbus->receiveLive(raw, frames, &timeStamp);
    // The stamp is the count of frames received before this cycle: three cycles of 512 frames are
    // stamped 0, 512 and 1024. The counter has to advance after it is read, or the first cycle
    // would not start at 0.
    timeStamp.mSampleTime = gRunningInputSampleTime;
    gRunningInputSampleTime += frames;
  }

  // Timing receivers run before the device is asked for audio, so they are called even in a cycle
  // whose render then fails or has no frames.
  AGRunTimingReceivers(timing_, c, &timeStamp, frames, AGAudioTimingContextInput);

  // The device renders exactly `frames`; inter-app audio keeps a whole slice.
  const UInt32 bytes = in.rawFormat.mBytesPerFrame * (linkbus ? kAGMaximumFramesPerSlice : frames);
  // Set anew in each cycle, because the frame count may differ from the last one. With 4 bytes per
  // frame, 512 device frames give 2048 bytes per buffer.
  for (UInt32 b = 0; b < raw->mNumberBuffers; ++b) raw->mBuffers[b].mDataByteSize = bytes;
  if (!linkbus) {
    // Element 1 is the input side of the I/O unit. The audio lands in the path's own raw list,
    // which must match the format that updateInputDeviceStatus sets on that element.
    const OSStatus status = c->audioUnit()->render(ioActionFlags, &timeStamp, 1, frames, raw);
    if (status != noErr) {
      // Logged by housekeeping: this thread may not log.
      renderFailure_.store(status, std::memory_order_relaxed);
      return status;
    }
  }
  if (frames == 0) return kNoFramesStatus;

  OSStatus result = noErr;
  // Each table starts again from the same raw audio, so a filter in one table does not affect
  // another. The status returned in the end is that of the last table served; converter failures
  // are not in it, as produce stores them in renderFailure_.
  for (int t = 0; t < in.tableCount; ++t) {
    AGInputCallbackTable* table = &in.tables[t];
    AudioBufferList* list = table->audioBufferList;
    // A table just added by addInputCallback has no list until the next status update builds one.
    // Its callbacks stay silent until then.
    if (!list) continue;
    // Restores the full size for this cycle, since the plain copy in produce, or a filter, may
    // have left a smaller one behind.
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
      list->mBuffers[b].mDataByteSize = table->audioDescription.mBytesPerFrame * frames;
    Token token{this, table, raw, timeStamp, ioActionFlags, 0};
    UInt32 produced = frames;
    result = produce(&token, list, &produced);
    AGDispatchOutputReceivers(table->callbacks, c, AGAudioSourceInput, &timeStamp, frames, list);
  }

  // Measures the input as captured, before channel selection, conversion or filters, so these do
  // not change the reading.
  meter_.measure(raw, frames);
  return result;
}

OSStatus AGInputPath::inputCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                    const AudioTimeStamp* inTimeStamp, UInt32, UInt32 inNumberFrames,
                                    AudioBufferList*) {
  // The path itself must be registered as the callback's reference pointer. The bus number and the
  // buffer argument go unused, because render fills its own raw list.
  return static_cast<AGInputPath*>(inRefCon)->render(ioActionFlags, inTimeStamp, inNumberFrames);
}

// --- Registering (main thread) ----------------------------------------------

bool AGAudioController::addInputCallback(AGGenericCallback callback, void* userInfo, uint8_t flags,
                                         const std::vector<int>* channels) {
  // Null or empty channels mean table 0. Otherwise tables with the same channel map are shared,
  // and a new map gets a new table at the end. With tables 0 and {0,1} present, adding for {1}
  // grows the array to three and the target is 2. Table 0 is left out of the search, since its map
  // is the controller's own selection and may change later.
  int target = 0;
  AGInputCallbackTable* grown = nullptr;
  const int count = input_->installed().tableCount;
  if (channels && !channels->empty()) {
    target = -1;
    for (int i = count - 1; i >= 1; --i) {
      if (input_->installed().tables[i].channelMap == *channels) {
        target = i;
        break;
      }
    }
    if (target < 0) {
      grown = new AGInputCallbackTable[size_t(count) + 1];
      // Copies the pointers to lists and converters, not what they point to, so both arrays share
      // them until the old one goes.
      std::copy(input_->installed().tables, input_->installed().tables + count, grown);
      grown[count].channelMap = *channels;
      target = count;
    }
  }
  // Only an existing table can be full; a newly made one starts empty. The test comes before the
  // exchange so that a refusal leaves the audio thread undisturbed.
  if (!grown && input_->installed().tables[target].callbacks.count >= kAGMaximumCallbacksPerTable) {
    AGLog("Warning: Maximum number of callbacks reached");
    return false;
  }

  AGInputCallbackTable* replaced = nullptr;
  // Captures by reference, which works because the call waits for the block. Changing the tables
  // inside it keeps the audio thread from seeing an array or callback list half changed.
  const bool added = performSynchronousMessageExchangeWithBlock([&] {
    if (grown) {
      AGInputPath::Installed next = input_->installed();
      replaced = next.tables;
      next.tables = grown;
      next.tableCount = count + 1;
      input_->install(next);
    }
    // Looked up only after the install: for a new table the target equals the old count, which
    // lies beyond the end of the old array.
    AGCallbackTable& table = input_->table(target).callbacks;
    table.callbacks[table.count] = AGCallback{callback, userInfo, flags};
    ++table.count;
  });
  if (!added) {
    delete[] grown;  // never installed
    return false;
  }
  if (replaced) {
    // Its buffers and converters moved to the new array: only the array goes.
    auto retired = std::make_unique<RetiredInput>();
    retired->tables = replaced;
    retireInputAfterRender(ioAudioUnit_, std::move(retired));
    // Gives the new table its format, buffer list and, if needed, converter. With input disabled
    // this waits for a later update, and the callback counts as added all the same.
    if (inputEnabled_) updateInputDeviceStatus();
  }
  return true;
}

// Searches all tables, because one callback may be registered under several channel maps. The
// removal call stands before the "|| found", so that a first hit does not short-circuit the tables
// after it. Emptied tables stay in the array and are reused when the same channels are asked for
// again.
bool AGAudioController::removeInputCallback(AGGenericCallback callback, void* userInfo) {
  bool found = false;
  performSynchronousMessageExchangeWithBlock([&] {
    for (int i = 0; i < input_->installed().tableCount; ++i)
      found = AGRemoveCallbackFromTable(&input_->table(i).callbacks, callback, userInfo) || found;
  });
  return found;
}

bool AGAudioController::addInputReceiver(const std::shared_ptr<AGAudioReceiver>& receiver) {
  return addInputReceiver(receiver, {});
}

// The table holds only a raw pointer, so the controller must retain the receiver as long as it is
// registered. Retaining after success means a refused receiver needs no undoing; the caller's
// reference keeps it alive in between.
bool AGAudioController::addInputReceiver(const std::shared_ptr<AGAudioReceiver>& receiver,
                                         const std::vector<int>& channels) {
  if (!receiver || !addInputCallback(AGGeneric(receiver->receiverCallback()), receiver.get(),
                                     kAGCallbackIsOutputCallback, &channels))
    return false;
  retainObject(receiver);
  return true;
}

bool AGAudioController::addInputFilter(const std::shared_ptr<AGAudioFilter>& filter) {
  return addInputFilter(filter, {});
}

bool AGAudioController::addInputFilter(const std::shared_ptr<AGAudioFilter>& filter, const std::vector<int>& channels) {
  if (!filter || !addInputCallback(AGGeneric(filter->filterCallback()), filter.get(), kAGCallbackIsFilter, &channels))
    return false;
  retainObject(filter);
  return true;
}

// Removal comes first, so no new cycle finds the receiver. The release waits for rendering, since
// a cycle already running may still be inside its callback.
bool AGAudioController::removeInputReceiver(AGAudioReceiver* receiver) {
  if (!receiver || !removeInputCallback(AGGeneric(receiver->receiverCallback()), receiver)) return false;
  releaseObjectAfterRender(receiver);
  return true;
}

// Same order as for receivers: out of the tables first, then released once rendering has moved on.
bool AGAudioController::removeInputFilter(AGAudioFilter* filter) {
  if (!filter || !removeInputCallback(AGGeneric(filter->filterCallback()), filter)) return false;
  releaseObjectAfterRender(filter);
  return true;
}

// Collected table by table without merging, so a receiver registered under two channel maps can
// appear twice. The flag separates receivers from filters in the shared callback list, which is
// what makes the cast from the stored pointer valid.
std::vector<AGAudioReceiver*> AGAudioController::inputReceivers() const {
  std::vector<AGAudioReceiver*> out;
  for (int i = 0; i < input_->installed().tableCount; ++i) {
    for (void* object :
         associatedObjectsFromTable(input_->installed().tables[i].callbacks, kAGCallbackIsOutputCallback))
      out.push_back(static_cast<AGAudioReceiver*>(object));
  }
  return out;
}

std::vector<AGAudioFilter*> AGAudioController::inputFilters() const {
  std::vector<AGAudioFilter*> out;
  for (int i = 0; i < input_->installed().tableCount; ++i) {
    for (void* object : associatedObjectsFromTable(input_->installed().tables[i].callbacks, kAGCallbackIsFilter))
      out.push_back(static_cast<AGAudioFilter*>(object));
  }
  return out;
}

// --- Selection and mode -----------------------------------------------------

std::vector<int> AGAudioController::inputChannelSelection() const {
  const AGInputCallbackTable& table = input_->installed().tables[0];
  if (!table.channelMap.empty()) return table.channelMap;
  // Without a selection the answer is the channels that really carry input. One input channel
  // feeding a two-channel table gives {0}, not {0,1}.
  const uint64_t carried = std::min<uint64_t>(numberOfInputChannels_, table.audioDescription.mChannelsPerFrame);
  std::vector<int> all;
  for (uint64_t i = 0; i < carried; ++i) all.push_back(int(i));
  return all;
}

void AGAudioController::setInputChannelSelection(const std::vector<int>& selection) {
  // The audio thread never reads the selection: it changes here directly.
  if (selection == input_->installed().tables[0].channelMap) return;
  // Takes effect only through a status update, which derives formats and converter maps from it.
  // With input disabled the value is simply kept for the next update.
  input_->table(0).channelMap = selection;
  if (inputEnabled_) updateInputDeviceStatus();
}

void AGAudioController::setInputMode(int32_t mode) {
  // The update compares this with 1 only. In that mode the tables follow the input's channel count
  // or their selection; with any other value they use the controller's own format.
  inputMode_ = mode;
  if (inputEnabled_) updateInputDeviceStatus();
}

void AGAudioController::setMixesInputChannels(bool mix) {
  if (mix == mixesInputChannels_) return;
  mixesInputChannels_ = mix;
  if (inputEnabled_) updateInputDeviceStatus();
}

// Refers into the installed table array, which a status update replaces and frees later. Copy the
// value if it is needed beyond that.
const AudioStreamBasicDescription& AGAudioController::inputAudioDescription() const {
  return input_->installed().tables[0].audioDescription;
}

// --- Status update (main thread) --------------------------------------------

bool AGAudioController::updateInputDeviceStatus() {
  // Works in four stages: find the input source and its channel count, build new tables on copies,
  // swap them in during one exchange, then retire what was replaced. Nothing the audio thread
  // reads may change before the swap. Without an audio graph there is nothing to update.
  if (!audioGraph_) return false;
  plat::AudioSession& s = plat::AudioSession::shared();

  // Stands when there is no input, and also when the channel count cannot be read.
  UInt32 channels = audioDescription_.mChannelsPerFrame;
  const bool hardwareAvailable = s.inputAvailable();
  bool available = false;
  bool usingLinkbus = false;
  bool result = true;

  // Unchecked: a unit without the property answers that it is not hosted.
  bool hosted = false;
  ioAudioUnit_->getInterAppConnected(&hosted);

  // The order sets the priority: a connected port wins over a host program, and both win over the
  // hardware.
  AGLinkbusInputPort* port = linkbusInputPort_.get();
  if (port && port->isConnected()) {
    available = true;
    channels = 2;
    usingLinkbus = true;
  } else if (hosted) {
    // The host program delivers stereo through the I/O unit itself.
    available = true;
    channels = 2;
  } else if (hardwareAvailable) {
    available = true;
    UInt32 count = 0;
    OSStatus status = s.getInputNumberChannels(&count);
    if (status == kAudioSessionIncompatibleCategory) {
      // Only a recording category may ask: borrow one for the question.
      const UInt32 remembered = audioSessionCategory_;
      AG_CHECK(s.setCategory(plat::kAudioSessionCategory_PlayAndRecord),
               "AudioSessionSetProperty(kAudioSessionProperty_AudioCategory)");
      status = s.getInputNumberChannels(&count);
      if (status != noErr) {
        AGLog(
            "AGEN: Audio session error while reading the input channel count (defect report 13022588); "
            "power-cycling the audio session");
        AG_CHECK(s.setActive(false), "AudioSessionSetActive");
        AG_CHECK(s.setActive(true), "AudioSessionSetActive");
        status = s.getInputNumberChannels(&count);
      }
      // The borrowed category is given back whether or not the question was answered.
      if (remembered != plat::kAudioSessionCategory_PlayAndRecord) {
        AG_CHECK(s.setCategory(remembered), "AudioSessionSetProperty(kAudioSessionProperty_AudioCategory)");
      }
    }
    if (AG_CHECK(status, "AudioSessionGetProperty(kAudioSessionProperty_CurrentHardwareInputNumberChannels)")) {
      channels = count;
    } else {
      // An error already recorded is not overwritten. The update still goes on with the default
      // channel count, and the caller learns of the failure from the result.
      if (!lastError_) setError("Audio system error while determining input channel count", status);
      result = false;
    }
  }

  // Everything is prepared on copies and installed at one point of the
  // audio thread; what is replaced is freed afterwards.
  const AGInputPath::Installed current = input_->installed();
  AudioStreamBasicDescription raw = current.rawFormat;
  AudioBufferList* rawList = current.rawList;
  AGLevelMeter& meter = input_->meter();
  const AGLevelMeter::Converter oldMeter = meter.converter();
  AGLevelMeter::Converter newMeter = oldMeter;
  const int tableCount = current.tableCount;
  auto* tables = new AGInputCallbackTable[size_t(tableCount)];
  // Lists and converters are still shared with the live tables after this copy. Below, a pointer
  // that changes in the copy marks the old object for retirement, and one that stays equal must
  // not be freed on either path.
  std::copy(current.tables, current.tables + tableCount, tables);

  const bool countChanged = channels != numberOfInputChannels_;
  const bool availabilityChanged = available != audioInputAvailable_;
  bool descriptionChanged = false;

  if (available) {
    raw = audioDescription_;
    AGAudioDescriptionSetChannels(&raw, channels);
    if (countChanged) descriptionChanged = true;

    for (int i = 0; i < tableCount; ++i) {
      AGInputCallbackTable& table = tables[i];
      const std::vector<int>& selection = table.channelMap;
      AudioStreamBasicDescription wanted = audioDescription_;
      // Example for mode 1 with four input channels: a table without a selection gets four
      // channels, one with {2,3} gets two.
      if (inputMode_ == 1) {
        wanted = raw;
        if (!selection.empty()) AGAudioDescriptionSetChannels(&wanted, UInt32(selection.size()));
      }
      // A list whose format still fits is kept. A new one holds the largest slice, so later
      // changes in the frame count need no allocation. The old list is not freed here, as the
      // audio thread may be writing to it.
      if (!table.audioBufferList || !AGSameFormat(table.audioDescription, wanted)) {
        table.audioDescription = wanted;
        table.audioBufferList = AGAudioBufferListCreate(&wanted, int(kAGMaximumFramesPerSlice));
        if (i == 0) descriptionChanged = true;
      }

      const UInt32 tableChannels = table.audioDescription.mChannelsPerFrame;
      // A selection takes precedence over mixing, and a single channel has nothing to mix.
      const bool mixes = mixesInputChannels_ && selection.empty() && raw.mChannelsPerFrame > 1;
      bool needsConverter = mixes || tableChannels != raw.mChannelsPerFrame;
      if (!needsConverter && !selection.empty()) {
        // The channel counts are equal here, so only the order matters: {0,1} on two channels
        // passes straight through, while {1,0} needs a converter to swap them.
        bool identity = selection.size() == tableChannels;
        for (size_t k = 0; identity && k < selection.size(); ++k) identity = selection[k] == int(k);
        needsConverter = !identity;
      }

      // Table 0 has to come first, because it may settle the raw format that the later tables
      // compare with and convert from.
      if (i == 0) {
        // Without conversion the device renders straight into table 0's format.
        if (!needsConverter) raw = table.audioDescription;
        if (meter.enabled() && !AGSameFormat(raw, current.rawFormat)) newMeter = AGLevelMeter::makeConverter(raw);
      }

      if (!needsConverter) {
        table.audioConverter = nullptr;
        continue;
      }
      // One source per table channel. A short selection repeats its last entry: {3} into two
      // channels of a four-channel input gives {3,3}. Clamping keeps sources within the input: one
      // input channel into two without a selection gives {0,0}.
      std::vector<SInt32> map(tableChannels);
      for (UInt32 k = 0; k < tableChannels; ++k) {
        const int source = selection.empty() ? int(k) : selection[std::min<size_t>(k, selection.size() - 1)];
        map[k] = mixes ? plat::AudioConverter::kChannelMapMix
                       : std::clamp<SInt32>(source, 0, SInt32(raw.mChannelsPerFrame) - 1);
      }
      plat::AudioConverter* current = table.audioConverter;
      // Formats and map must all match before the old converter is kept. Keeping it leaves the
      // pointer unchanged, so the later comparison does not retire it.
      if (current && AGSameFormat(current->inputFormat(), raw) &&
          AGSameFormat(current->outputFormat(), table.audioDescription) && current->channelMap() == map) {
        continue;
      }
      table.audioConverter = nullptr;
      std::unique_ptr<plat::AudioConverter> converter;
      // The table receives the converter only when it was created and took its map; otherwise the
      // unique_ptr frees it.
      if (AG_CHECK(plat::AudioConverter::create(raw, table.audioDescription, converter), "AudioConverterNew") &&
          AG_CHECK(converter->setChannelMap(map), "AudioConverterSetProperty(kAudioConverterChannelMap")) {
        table.audioConverter = converter.release();
      }
    }
    if (!rawList || !AGSameFormat(raw, current.rawFormat)) {
      rawList = AGAudioBufferListCreate(&raw, int(kAGMaximumFramesPerSlice));
    }
  } else {
    // The recording category fell back to playback while there was input
    // (or the other way round): apply it again.
    if (AGIsRecordingCategory(audioSessionCategory_)) setAudioSessionCategory(audioSessionCategory_);
    // Nulls only the copies; the live tables still hold the old pointers, which are retired after
    // the swap. Callbacks, channel maps and descriptions stay, so registrations survive until
    // input returns.
    for (int i = 0; i < tableCount; ++i) {
      tables[i].audioBufferList = nullptr;
      tables[i].audioConverter = nullptr;
    }
    rawList = nullptr;
  }

  // The notifications with true announce a change and must precede the swap. Their counterparts
  // with false follow on both the success and the failure path, so the pairs stay balanced.
  if (countChanged) notifyProperty(Property::NumberOfInputChannels, true);
  if (descriptionChanged) notifyProperty(Property::InputAudioDescription, true);
  if (availabilityChanged) notifyProperty(Property::AudioInputAvailable, true);

  // A port about to be used needs the new format before the swap, because the very next cycle may
  // already receive from it into the new raw list.
  if (usingLinkbus && !AGSameFormat(port->clientFormat(), raw)) port->setClientFormat(raw);

  AudioBufferList* oldRawList = current.rawList;
  AGInputCallbackTable* oldTables = current.tables;
  // The properties change in the same block as the tables and the meter converter, so the audio
  // thread never meets the new format with an old buffer or converter.
  const bool installed = performSynchronousMessageExchangeWithBlock([&] {
    numberOfInputChannels_ = channels;
    input_->install({tables, tableCount, raw, rawList, usingLinkbus ? port : nullptr});
    audioInputAvailable_ = available;
    hardwareInputAvailable_ = hardwareAvailable;
    meter.exchange(newMeter);
  });
  if (!installed) {
    // The audio thread still uses what it has: only the copies made here go.
    if (rawList != oldRawList) AGAudioBufferListDispose(rawList);
    for (int i = 0; i < tableCount; ++i) {
      if (tables[i].audioConverter != oldTables[i].audioConverter) delete tables[i].audioConverter;
      if (tables[i].audioBufferList != oldTables[i].audioBufferList)
        AGAudioBufferListDispose(tables[i].audioBufferList);
    }
    delete[] tables;
    if (newMeter.converter != oldMeter.converter) AGLevelMeter::dispose(newMeter);
    if (countChanged) notifyProperty(Property::NumberOfInputChannels, false);
    if (descriptionChanged) notifyProperty(Property::InputAudioDescription, false);
    if (availabilityChanged) notifyProperty(Property::AudioInputAvailable, false);
    setError("The audio thread did not take the new input tables", kAudioSessionUnspecifiedError);
    return false;
  }

  // Only the device path renders through element 1, so only then must its output format match the
  // raw list. An equal format is not set again.
  if (available && !usingLinkbus) {
    AudioStreamBasicDescription captured;
    AG_CHECK(ioAudioUnit_->getStreamFormat(plat::Scope::Output, 1, &captured),
             "AudioUnitGetProperty(kAudioUnitProperty_StreamFormat)");
    if (!AGSameFormat(captured, raw)) {
      AG_CHECK(ioAudioUnit_->setStreamFormat(plat::Scope::Output, 1, raw),
               "AudioUnitSetProperty(kAudioUnitProperty_StreamFormat)");
    }
  }
  // A port not in use gets its format only after the swap, when the installed tables no longer
  // refer to it.
  if (port && !usingLinkbus && !AGSameFormat(port->clientFormat(), raw)) port->setClientFormat(raw);

  // Gathers whatever the comparison shows as replaced. Objects carried over into the new tables
  // must stay out, as the record's destructor frees all it holds.
  auto retired = std::make_unique<RetiredInput>();
  if (oldRawList != rawList) retired->lists.push_back(oldRawList);
  for (int i = 0; i < tableCount; ++i) {
    if (oldTables[i].audioConverter != tables[i].audioConverter)
      retired->converters.push_back(oldTables[i].audioConverter);
    if (oldTables[i].audioBufferList != tables[i].audioBufferList)
      retired->lists.push_back(oldTables[i].audioBufferList);
  }
  retired->tables = oldTables;
  if (oldMeter.converter != newMeter.converter) retired->meter = oldMeter;
  retireInputAfterRender(ioAudioUnit_, std::move(retired));

  if (countChanged) notifyProperty(Property::NumberOfInputChannels, false);
  if (descriptionChanged) notifyProperty(Property::InputAudioDescription, false);
  if (availabilityChanged) notifyProperty(Property::AudioInputAvailable, false);

  // A rebuild that changes none of the announced properties, such as a new converter map alone,
  // ends here without a log line.
  if (!countChanged && !descriptionChanged && !availabilityChanged) return result;
  if (available) {
    const bool interleaved = !(raw.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
    AGLog("AGEN: Input status updated (%u channel, %s%s%s%s)", unsigned(channels),
          usingLinkbus ? "using Linkbus, " : "", interleaved ? "interleaved" : "non-interleaved",
          usingVPIO() ? ", using voice processing" : "", tables[0].audioConverter ? ", with converter" : "");
  } else {
    AGLog("AGEN: Input status updated: No input avaliable");
  }
  return result;
}

// --- Input meter --------------------------------------------------------------

void AGAudioController::inputAveragePowerLevel(float* averagePower, float* peakLevel) {
  // Without input there is no format to measure yet; the status update
  // makes the converter once there is.
  AGLevelMeter& meter = input_->meter();
  // The first reading switches the meter on. From then on a status update sees it enabled and
  // makes a new converter when the raw format changes.
  if (!meter.enabled()) meter.enable(input_->installed().rawFormat);
  meter.read(averagePower, peakLevel);
}

// --- Inter-app input --------------------------------------------------------

void AGAudioController::setLinkbusInputPort(std::shared_ptr<AGLinkbusInputPort> port) {
  // The outgoing port loses its input block before anything else changes.
  if (linkbusInputPort_) linkbusInputPort_->setAudioInputBlock({});
  notifyProperty(Property::LinkbusInputPort, true);
  // The old port stays alive until the audio thread can no longer use it.
  std::shared_ptr<AGLinkbusInputPort> previous = std::exchange(linkbusInputPort_, std::move(port));
  if (linkbusInputPort_) linkbusInputPort_->setMuteLiveAudioInputWhenConnectedToSelf(false);
  notifyProperty(Property::LinkbusInputPort, false);
  if (inputEnabled_) updateInputDeviceStatus();
  // The update above normally installs the new port or none. The old one can still be installed if
  // input is disabled or the exchange failed, so it is taken out here by a swap that changes
  // nothing else.
  if (previous && input_->installed().linkbusPortInUse == previous.get()) {
    const bool detached = performSynchronousMessageExchangeWithBlock([this] {
      AGInputPath::Installed next = input_->installed();
      next.linkbusPortInUse = nullptr;
      input_->install(next);
    });
    if (!detached) {
      // The audio thread still reads from it: it must outlive this call.
      AGLog("AGEN: The audio thread still uses the previous inter-app input port; keeping it");
      retainObject(previous);
      return;
    }
  }
  // The last reference held here moves into the batch, since a cycle that began before the swap
  // may still be reading from the port.
  if (previous) {
    AGRetiredBatch batch;
    batch.objects.push_back(std::move(previous));
    retireAfterRender(std::move(batch));
  }
}
