#pragma once
// A level meter of the controller (the input's, or a group's): the peak and
// the mean magnitude of the audio it is shown, over every channel, read in
// decibels and measured anew after each reading.
//
// The audio thread measures; the main thread switches the meter on, reads it
// and replaces its converter. Switching on publishes the converter and the
// scratch list before the flag (release), and measure() reads them only
// after it saw the flag (acquire). Later replacements go through message
// exchanges, which call exchange() on the audio thread.

#include <atomic>
#include <cstdint>

#include "audio/Types.h"

class AGFloatConverter;

class AGLevelMeter {
 public:
  // What turns the measured audio into floats: a converter from the audio's
  // format and the scratch list it converts into (4096 frames of its float
  // format). Replaced as one.
  struct Converter {
    AGFloatConverter* converter = nullptr;
    AudioBufferList* scratch = nullptr;
  };
  // A converter for audio in `format` (main thread).
  static Converter makeConverter(const AudioStreamBasicDescription& format);
  static void dispose(const Converter& parts);

  AGLevelMeter() = default;
  ~AGLevelMeter() { clear(); }
  AGLevelMeter(const AGLevelMeter&) = delete;
  AGLevelMeter& operator=(const AGLevelMeter&) = delete;

  // Audio thread: measures one block while the meter is on and has a
  // converter; allocates nothing, takes no lock.
  void measure(AudioBufferList* audio, UInt32 frames);

  // Main thread. Relaxed: whoever asks only decides whether to switch on.
  bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
  // Switches the meter on for audio in `format`, with a converter once the
  // format has a rate.
  void enable(const AudioStreamBasicDescription& format);
  // Decibels of the mean magnitude and of the peak since the last reading
  // (either pointer may be null; -infinity before any audio), and a new
  // measurement from the next block.
  void read(float* averagePower, float* peakLevel);
  // Frees the converter and zeroes the meter; it is off afterwards.
  void clear();

  // The converter in use (main thread, or the audio thread inside an
  // exchange).
  Converter converter() const { return parts_; }
  // Audio thread, inside a message exchange: installs `next` and answers the
  // parts it replaced, for the main thread to dispose of.
  Converter exchange(const Converter& next);

 private:
  void update(AudioBufferList* audio, UInt32 frames);

  std::atomic<bool> enabled_{false};
  Converter parts_;
  double meanAccumulator_ = 0;  // audio thread
  int32_t meanBlockCount_ = 0;  // audio thread
  // Relaxed: lone values the main thread reads now and then.
  std::atomic<float> peak_{0};
  std::atomic<float> average_{0};
  // Start a new measurement with the next block. Relaxed: a lone flag.
  std::atomic<bool> reset_{false};
};
