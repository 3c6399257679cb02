#include "midi/SamplerUnit.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

#include "audio/AudioUnitRegistry.h"
#include "audio/ExtAudioFile.h"
#include "midi/SynthLibrary.h"

namespace plat {

struct SamplerUnit::Preset {
  struct Sample {
    // Once loaded: the sound between silent margins (see padSample).
    std::vector<short> frames;
    unsigned rate = 44100;
    bool loop = false;
    // Indices into frames; the sound is frames [first, first + count).
    unsigned loopStart = 0, loopEnd = 0;
    unsigned first = 0, count = 0;
  };
  struct Zone {
    size_t sample = 0;
    int rootKey = 60, minKey = 0, maxKey = 127;
    bool loop = false;
    double release = 0.3;
  };
  std::vector<Sample> samples;
  std::vector<Zone> zones;
  // The synthesiser's loudness grows with the square of the velocity; a
  // linear preset sends it the velocity that makes it grow in proportion.
  bool linearVelocity = false;
};

namespace {

constexpr UInt32 kMaxQueued = 2 * MidiEventQueue::kCapacity;

// The loaded synthesiser library: every call below is made after a render
// state found it (synthLibrary()).
const SynthLibrary& fluid() { return *synthLibrary(); }

void silenceSynthLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (synthLibrary() == nullptr) return;
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
      fluid().fluid_set_log_function(level, nullptr, nullptr);
  });
}

// Frames of a sample decoded per read.
constexpr UInt32 kSampleChunkFrames = 4096;

// Reads a sound file as 16-bit mono (channels averaged) at its own rate:
// what it really holds, read in bounded chunks whatever its header claims,
// within the load limits and at most `room` frames (what the bank may still
// hold). False with *why naming the file and the reason.
bool readSample(const std::string& path, uint64_t room, SamplerUnit::Preset::Sample* out, std::string* why) {
  std::unique_ptr<ExtAudioFile> file;
  if (ExtAudioFile::open(path, file, why) != noErr) return false;
  const AudioStreamBasicDescription own = file->fileDataFormat();
  const UInt32 channels = own.mChannelsPerFrame;
  const auto client = makeLinearPCMFormat(own.mSampleRate, channels, 32, kAudioFormatFlagsNativeFloatPacked);
  if (file->checkLoadLimits(client) != noErr || file->setClientDataFormat(client) != noErr) {
    *why = file->lastErrorMessage();
    return false;
  }
  const uint64_t ownLimit = ExtAudioFile::maxLoadFrames(own.mSampleRate);
  const OSStatus status = file->readChunks(
      std::min(ownLimit, room), kSampleChunkFrames, [&](const AudioBufferList& chunk, UInt32 frames) {
        const auto* samples = static_cast<const float*>(chunk.mBuffers[0].mData);
        for (UInt32 i = 0; i < frames; ++i) {
          float sum = 0;
          for (UInt32 c = 0; c < channels; ++c) sum += samples[size_t(i) * channels + c];
          const float v = std::clamp(sum / static_cast<float>(channels), -1.0f, 1.0f);
          out->frames.push_back(static_cast<short>(std::lround(v * 32767.0f)));
        }
        return true;
      });
  if (status != noErr) {
    // Refused for what the bank holds already rather than for its own length.
    const bool bankFull = status == kAudio_MemFullError && room < ownLimit;
    *why = bankFull ? "\"" + path + "\" would take the sound bank past " +
                          std::to_string(SamplerUnit::kMaxBankFrames) + " frames of samples, the most a bank may hold"
                    : file->lastErrorMessage();
    return false;
  }
  if (out->frames.empty()) {
    *why = "\"" + path + "\" holds no audio";
    return false;
  }
  // Within the load limits, so a whole number of hertz that fits.
  out->rate = static_cast<unsigned>(std::lround(own.mSampleRate));
  return true;
}

// The synthesiser reads a sample it is given in place a few frames past
// either end of what it plays (its interpolation, and the index before a
// loop's end), and wants at least 48 frames with 8 unused ones before the
// start and after the end: a shorter sample, or a loop that ends at frame
// 2, would have it read past the memory for as long as a note lasts. So
// each sample is kept between silent margins, at least that long, once,
// when the bank loads; its loop moves with it, and each voice is pointed at
// the sound itself (presetNoteOn).
constexpr unsigned kSampleMargin = 8;
constexpr unsigned kShortestSample = 48;

void padSample(SamplerUnit::Preset::Sample& sample) {
  const auto count = static_cast<unsigned>(sample.frames.size());
  std::vector<short> padded(kSampleMargin + std::max(count, kShortestSample) + kSampleMargin, 0);
  std::copy(sample.frames.begin(), sample.frames.end(), padded.begin() + kSampleMargin);
  sample.frames = std::move(padded);
  sample.first = kSampleMargin;
  sample.count = count;
  sample.loopStart += kSampleMargin;
  sample.loopEnd += kSampleMargin;
}

// Hands `sample`'s frames to the synthesiser in place at `rate`.
void presentSample(fluid_sample_t* to, const SamplerUnit::Preset::Sample& sample, unsigned rate) {
  fluid().fluid_sample_set_sound_data(to, const_cast<short*>(sample.frames.data()), nullptr,
                                      static_cast<unsigned>(sample.frames.size()), rate, 0);
  if (sample.loop) fluid().fluid_sample_set_loop(to, sample.loopStart, sample.loopEnd);
}

// What tells files apart: the device and inode of what `path` names, so
// that every name of one file gives the same key; the path itself when the
// file cannot be looked at (reading it then says why).
std::string fileIdentity(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return "path:" + path;
  return "file:" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// What the sound font made by our loader owns.
struct FontData {
  std::shared_ptr<const SamplerUnit::Preset> preset;
  std::vector<fluid_sample_t*> samples;
  // The rate each sample is presented at now (see presetNoteOn).
  std::vector<unsigned> presentedRates;
  fluid_preset_t* fluidPreset = nullptr;
  bool iterated = false;
  // Tuning in cents for the next note-ons; render thread.
  double tuning = 0;
};

FontData* fontOf(fluid_preset_t* p) {
  return static_cast<FontData*>(fluid().fluid_sfont_get_data(fluid().fluid_preset_get_sfont(p)));
}

// The synthesiser turns pitches to frequencies in whole cents, dropping
// the fraction, so a tuning is played in two parts: its whole cents through
// the root key, set half a cent clear of the truncation, and the fraction
// through the rate the sample is presented at, which scales the played
// frequency exactly (to a rounding of the rate to whole hertz: 0.02 cent
// at 44.1 kHz). A voice takes the rate when it starts, so changing it for
// the next note leaves the sounding ones as they are.
int presetNoteOn(fluid_preset_t* p, fluid_synth_t* synth, int chan, int key, int vel) {
  FontData* font = fontOf(p);
  const double whole = std::floor(font->tuning);
  const double fraction = std::exp2((font->tuning - whole) / 1200.0);
  for (const SamplerUnit::Preset::Zone& z : font->preset->zones) {
    if (key < z.minKey || key > z.maxKey) continue;
    const SamplerUnit::Preset::Sample& source = font->preset->samples[z.sample];
    fluid_sample_t* sample = font->samples[z.sample];
    const auto rate = static_cast<unsigned>(std::lround(source.rate * fraction));
    if (rate != font->presentedRates[z.sample]) {
      // The same frames in place: nothing is allocated or copied.
      presentSample(sample, source, rate);
      font->presentedRates[z.sample] = rate;
    }
    fluid_voice_t* voice = fluid().fluid_synth_alloc_voice(synth, sample, chan, key, vel);
    if (!voice) continue;
    // The voice plays the sound, not its margins.
    const auto last = static_cast<int64_t>(source.frames.size()) - 1;
    fluid().fluid_voice_gen_set(voice, GEN_STARTADDROFS, static_cast<float>(source.first));
    fluid().fluid_voice_gen_set(voice, GEN_ENDADDROFS,
                                static_cast<float>(int64_t(source.first) + int64_t(source.count) - 1 - last));
    fluid().fluid_voice_gen_set(voice, GEN_OVERRIDEROOTKEY, static_cast<float>(z.rootKey - (whole - 0.5) / 100.0));
    fluid().fluid_voice_gen_set(voice, GEN_SAMPLEMODE, z.loop ? 1.0f : 0.0f);
    fluid().fluid_voice_gen_set(voice, GEN_VOLENVRELEASE,
                                static_cast<float>(1200.0 * std::log2(std::max(0.001, z.release))));
    fluid().fluid_synth_start_voice(synth, voice);
  }
  return FLUID_OK;
}

const char* presetName(fluid_preset_t*) { return "preset"; }
int presetZero(fluid_preset_t*) { return 0; }
void presetFree(fluid_preset_t* p) { fluid().delete_fluid_preset(p); }

const char* fontName(fluid_sfont_t*) { return "preset"; }
fluid_preset_t* fontPreset(fluid_sfont_t* f, int bank, int num) {
  return bank == 0 && num == 0 ? static_cast<FontData*>(fluid().fluid_sfont_get_data(f))->fluidPreset : nullptr;
}
void fontIterStart(fluid_sfont_t* f) { static_cast<FontData*>(fluid().fluid_sfont_get_data(f))->iterated = false; }
fluid_preset_t* fontIterNext(fluid_sfont_t* f) {
  auto* d = static_cast<FontData*>(fluid().fluid_sfont_get_data(f));
  if (d->iterated) return nullptr;
  d->iterated = true;
  return d->fluidPreset;
}
int fontFree(fluid_sfont_t* f) {
  auto* d = static_cast<FontData*>(fluid().fluid_sfont_get_data(f));
  if (d->fluidPreset) fluid().delete_fluid_preset(d->fluidPreset);
  for (fluid_sample_t* s : d->samples) fluid().delete_fluid_sample(s);
  delete d;
  fluid().delete_fluid_sfont(f);
  return 0;
}

// The loader takes no file: its data is the preset to present as a font.
fluid_sfont_t* loadFont(fluid_sfloader_t* loader, const char*) {
  const auto* source =
      static_cast<const std::shared_ptr<const SamplerUnit::Preset>*>(fluid().fluid_sfloader_get_data(loader));
  if (!source || !*source) return nullptr;
  auto* data = new FontData{*source, {}, {}, nullptr, false, 0};
  fluid_sfont_t* font = fluid().new_fluid_sfont(fontName, fontPreset, fontIterStart, fontIterNext, fontFree);
  fluid().fluid_sfont_set_data(font, data);
  for (const SamplerUnit::Preset::Sample& s : data->preset->samples) {
    fluid_sample_t* sample = fluid().new_fluid_sample();
    // Used in place (the preset outlives the synthesiser), so loop points
    // index the frames as kept.
    presentSample(sample, s, s.rate);
    data->samples.push_back(sample);
    data->presentedRates.push_back(s.rate);
  }
  data->fluidPreset = fluid().new_fluid_preset(font, presetName, presetZero, presetZero, presetNoteOn, presetFree);
  return font;
}

}  // namespace

struct SamplerUnit::State final : RenderState {
  ~State() override {
    if (synth) fluid().delete_fluid_synth(synth);
    if (settings) fluid().delete_fluid_settings(settings);
  }
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  std::shared_ptr<const Preset> preset;
  // Render thread only.
  mutable std::vector<float> left, right;
  mutable std::vector<MidiMessage> events;
  FontData* font = nullptr;  // owned by the synthesiser
};

void registerSamplerUnitType() {
  registerAudioUnitType(kAudioUnitType_MusicDevice, kAudioUnitSubType_Sampler, kAudioUnitManufacturer_System,
                        [](const AudioComponentDescription& d) { return std::make_unique<SamplerUnit>(d); });
}

SamplerUnit::SamplerUnit(const AudioComponentDescription& description) : MusicDevice(description, 0, 1) {
  silenceSynthLog();
}

SamplerUnit::~SamplerUnit() = default;

OSStatus SamplerUnit::setClassInfo(const Value& dictionary, const std::string& baseDirectory) {
  const auto refuse = [this](OSStatus status, std::string why) {
    std::lock_guard lock(presetMutex_);
    loadError_ = std::move(why);
    return status;
  };
  const Value& layers = dictionary["Instrument"]["Layers"];
  if (!dictionary.isDictionary() || !layers.isArray()) {
    return refuse(kAudioUnitErr_InvalidPropertyValue, "it is not a sampler preset (it has no list of layers)");
  }
  const Value& references = dictionary["file-references"];
  auto preset = std::make_shared<Preset>();
  preset->linearVelocity = dictionary["Instrument"]["velocity curve"] == Value("linear");
  // A sample is read once however its file is named ("a.wav", "./a.wav", a
  // link to it): by the file's identity, or by its path when it has none.
  std::map<std::string, size_t> loaded;
  uint64_t bankFrames = 0;
  size_t layerNumber = 0;
  for (const Value& layer : layers.arrayValue()) {
    ++layerNumber;
    const double release = layer["release"].realValue(0.3);
    if (!layer["Zones"].isArray()) continue;
    size_t zoneNumber = 0;
    for (const Value& zone : layer["Zones"].arrayValue()) {
      ++zoneNumber;
      // Keys are MIDI notes: one outside them names no key (cut to an int
      // it would name another).
      int keys[3] = {};
      const std::pair<const char*, int64_t> named[3] = {{"root key", 60}, {"min key", 0}, {"max key", 127}};
      for (int k = 0; k < 3; ++k) {
        const Value& key = zone[named[k].first];
        const double value = key.isNumber() ? key.realValue() : static_cast<double>(named[k].second);
        if (!(value >= 0 && value <= 127)) {
          char number[32];
          std::snprintf(number, sizeof number, "%.15g", value);
          return refuse(kAudioUnitErr_InvalidPropertyValue,
                        "zone " + std::to_string(zoneNumber) + " of layer " + std::to_string(layerNumber) + " has \"" +
                            named[k].first + "\" " + number + "; a key is 0 to 127");
        }
        keys[k] = static_cast<int>(key.isNumber() ? key.integerValue() : named[k].second);
      }
      const int64_t waveform = zone["waveform"].integerValue(-1);
      const Value& reference = references["Sample:" + std::to_string(waveform)];
      if (!reference.isString()) continue;  // thinned out
      std::filesystem::path path(reference.stringValue());
      if (path.is_relative()) path = std::filesystem::path(baseDirectory) / path;
      auto [at, fresh] = loaded.try_emplace(fileIdentity(path.string()), preset->samples.size());
      if (fresh) {
        Preset::Sample sample;
        std::string why;
        if (!readSample(path.string(), kMaxBankFrames - std::min(bankFrames, kMaxBankFrames), &sample, &why)) {
          return refuse(kAudioUnitErr_InvalidFile, why);
        }
        const bool loop = zone["loop enabled"].boolValue(false);
        if (loop) {
          const auto size = static_cast<int64_t>(sample.frames.size());
          const int64_t end = std::clamp<int64_t>(zone["loop end"].integerValue(size), 1, size);
          sample.loopEnd = static_cast<unsigned>(end);
          sample.loopStart = static_cast<unsigned>(std::clamp<int64_t>(zone["loop start"].integerValue(0), 0, end - 1));
          sample.loop = true;
          // The synthesiser wants a frame after the loop's end; a loop that
          // runs to the end of the file continues with its first frame.
          if (sample.loopEnd == sample.frames.size()) sample.frames.push_back(sample.frames[sample.loopStart]);
        }
        padSample(sample);
        bankFrames += sample.count;
        preset->samples.push_back(std::move(sample));
      }
      Preset::Zone z;
      z.sample = at->second;
      z.rootKey = keys[0];
      z.minKey = keys[1];
      z.maxKey = keys[2];
      z.loop = preset->samples[z.sample].loop;
      z.release = release;
      preset->zones.push_back(z);
    }
  }
  // A preset that would play nothing is refused rather than taken as silence.
  if (preset->zones.empty()) {
    return refuse(kAudioUnitErr_InvalidPropertyValue, "the preset has no zone with a sample to play");
  }
  {
    std::lock_guard lock(presetMutex_);
    preset_ = std::move(preset);
    loadError_.clear();
  }
  return isInitialized() ? republish() : noErr;
}

std::string SamplerUnit::loadError() const {
  std::lock_guard lock(presetMutex_);
  return loadError_;
}

bool SamplerUnit::coversKey(int key) const {
  std::lock_guard lock(presetMutex_);
  if (!preset_) return false;
  return std::any_of(preset_->zones.begin(), preset_->zones.end(),
                     [key](const Preset::Zone& z) { return key >= z.minKey && key <= z.maxKey; });
}

size_t SamplerUnit::loadedSampleCount() const {
  std::lock_guard lock(presetMutex_);
  return preset_ ? preset_->samples.size() : 0;
}

OSStatus SamplerUnit::midiEvent(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offsetSampleFrame) {
  if (status < 0x80 || status > 0xFF || data1 > 127 || data2 > 127) return kAudio_ParamError;
  std::lock_guard lock(producerMutex_);
  const MidiMessage m{uint8_t(status), uint8_t(data1), uint8_t(data2), offsetSampleFrame};
  return mainQueue_.push(m) ? noErr : kAudioUnitErr_TooManyFramesToProcess;
}

OSStatus SamplerUnit::renderThreadMIDIEvent(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offsetSampleFrame) {
  if (status < 0x80 || status > 0xFF || data1 > 127 || data2 > 127) return kAudio_ParamError;
  const MidiMessage m{uint8_t(status), uint8_t(data1), uint8_t(data2), offsetSampleFrame};
  return renderQueue_.push(m) ? noErr : kAudioUnitErr_TooManyFramesToProcess;
}

OSStatus SamplerUnit::setParameter(UInt32 id, Scope scope, UInt32, float value) {
  if (scope != Scope::Global) return kAudioUnitErr_InvalidScope;
  // Relaxed: lone values, read once per render.
  if (id == kAUSamplerParam_CoarseTuning) coarse_.store(std::clamp(value, -24.0f, 24.0f), std::memory_order_relaxed);
  else if (id == kAUSamplerParam_FineTuning) fine_.store(std::clamp(value, -99.0f, 99.0f), std::memory_order_relaxed);
  else return kAudioUnitErr_InvalidParameter;
  return noErr;
}

OSStatus SamplerUnit::getParameter(UInt32 id, Scope scope, UInt32, float* outValue) const {
  if (scope != Scope::Global) return kAudioUnitErr_InvalidScope;
  if (!outValue) return kAudio_ParamError;
  if (id == kAUSamplerParam_CoarseTuning) *outValue = coarse_.load(std::memory_order_relaxed);
  else if (id == kAUSamplerParam_FineTuning) *outValue = fine_.load(std::memory_order_relaxed);
  else return kAudioUnitErr_InvalidParameter;
  return noErr;
}

OSStatus SamplerUnit::checkFormat(Scope scope, UInt32, const AudioStreamBasicDescription& format) const {
  const bool ok = scope == Scope::Output && format.mFormatID == kAudioFormatLinearPCM &&
                  (format.mFormatFlags & kAudioFormatFlagIsFloat) &&
                  (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) && format.mBitsPerChannel == 32 &&
                  format.mChannelsPerFrame >= 1 && format.mChannelsPerFrame <= 2 && format.mSampleRate >= 8000 &&
                  format.mSampleRate <= 96000;
  return ok ? noErr : kAudioUnitErr_FormatNotSupported;
}

std::unique_ptr<AudioUnit::RenderState> SamplerUnit::makeRenderState(OSStatus* status) const {
  auto state = std::make_unique<State>();
  fillRenderState(*state);
  state->left.assign(state->maxFrames, 0.0f);
  state->right.assign(state->maxFrames, 0.0f);
  state->events.reserve(kMaxQueued);
  {
    std::lock_guard lock(presetMutex_);
    state->preset = preset_;
  }
  if (!state->preset) return state;
  if (synthLibrary() == nullptr) {
    *status = kAudioUnitErr_FailedInitialization;
    return nullptr;
  }
  state->settings = fluid().new_fluid_settings();
  fluid().fluid_settings_setint(state->settings, "synth.threadsafe-api", 0);
  fluid().fluid_settings_setint(state->settings, "synth.cpu-cores", 1);
  fluid().fluid_settings_setint(state->settings, "synth.reverb.active", 0);
  fluid().fluid_settings_setint(state->settings, "synth.chorus.active", 0);
  fluid().fluid_settings_setint(state->settings, "synth.polyphony", 64);
  fluid().fluid_settings_setnum(state->settings, "synth.gain", 0.5);
  fluid().fluid_settings_setnum(state->settings, "synth.sample-rate", state->outputFormats[0].mSampleRate);
  state->synth = fluid().new_fluid_synth(state->settings);
  if (!state->synth) {
    *status = kAudioUnitErr_FailedInitialization;
    return nullptr;
  }
  fluid_sfloader_t* loader = fluid().new_fluid_sfloader(loadFont, fluid().delete_fluid_sfloader);
  fluid().fluid_sfloader_set_data(loader, &state->preset);
  fluid().fluid_synth_add_sfloader(state->synth, loader);
  const int font = fluid().fluid_synth_sfload(state->synth, "preset", 0);
  if (font == FLUID_FAILED || fluid().fluid_synth_program_select(state->synth, 0, font, 0, 0) != FLUID_OK) {
    *status = kAudioUnitErr_FailedInitialization;
    return nullptr;
  }
  state->font =
      static_cast<FontData*>(fluid().fluid_sfont_get_data(fluid().fluid_synth_get_sfont_by_id(state->synth, font)));
  // First renders may set things up; do them here rather than in a cycle.
  fluid().fluid_synth_write_float(state->synth, static_cast<int>(state->maxFrames), state->left.data(), 0, 1,
                                  state->right.data(), 0, 1);
  return state;
}

OSStatus SamplerUnit::renderOutput(const RenderState& base, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                                   UInt32 frames, AudioBufferList* data) {
  const auto& state = static_cast<const State&>(base);
  auto& events = state.events;
  events.clear();
  MidiMessage m;
  while (events.size() < kMaxQueued && mainQueue_.pop(&m)) events.push_back(m);
  while (events.size() < kMaxQueued && renderQueue_.pop(&m)) events.push_back(m);
  // Insertion sort: stable, in place (a library stable sort may allocate), and the queues are nearly in order.
  for (size_t i = 1; i < events.size(); ++i)
    for (size_t j = i; j > 0 && events[j].offsetFrames < events[j - 1].offsetFrames; --j) std::swap(events[j], events[j - 1]);
  fluid_synth_t* synth = state.synth;
  float* left = static_cast<float*>(data->mBuffers[0].mData);
  const bool stereo = data->mNumberBuffers > 1;
  float* right = stereo ? static_cast<float*>(data->mBuffers[1].mData) : state.right.data();
  if (!synth) {
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) std::fill_n(static_cast<float*>(data->mBuffers[b].mData), frames, 0.0f);
    return noErr;
  }
  // Relaxed: lone values, read once per render.
  const float coarse = coarse_.load(std::memory_order_relaxed), fine = fine_.load(std::memory_order_relaxed);
  state.font->tuning = 100.0 * coarse + fine;

  UInt32 done = 0;
  const auto renderTo = [&](UInt32 end) {
    if (end <= done) return;
    fluid().fluid_synth_write_float(synth, static_cast<int>(end - done), left, static_cast<int>(done), 1, right,
                                    static_cast<int>(done), 1);
    done = end;
  };
  std::fill_n(left, frames, 0.0f);
  std::fill_n(right, frames, 0.0f);
  for (const MidiMessage& e : events) {
    renderTo(std::min(e.offsetFrames, frames));
    switch (e.status & 0xF0) {
      case 0x90:
        if (e.data2 > 0) {
          const int velocity = state.font->preset->linearVelocity
                                   ? static_cast<int>(std::lround(std::sqrt(127.0 * e.data2)))
                                   : static_cast<int>(e.data2);
          fluid().fluid_synth_noteon(synth, 0, e.data1, velocity);
        } else
          fluid().fluid_synth_noteoff(synth, 0, e.data1);
        break;
      case 0x80:
        fluid().fluid_synth_noteoff(synth, 0, e.data1);
        break;
      case 0xE0:
        fluid().fluid_synth_pitch_bend(synth, 0, e.data1 | (e.data2 << 7));
        break;
      case 0xB0:
        if (e.data1 == 123)
          fluid().fluid_synth_all_notes_off(synth, 0);
        else
          fluid().fluid_synth_cc(synth, 0, e.data1, e.data2);
        break;
      default: break;
    }
  }
  renderTo(frames);
  if (!stereo)
    for (UInt32 i = 0; i < frames; ++i) left[i] += right[i];  // a centred voice is split between the two
  return noErr;
}

}  // namespace plat
