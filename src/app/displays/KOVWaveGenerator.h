#pragma once
// The reference tone: a continuous tone at one frequency in one of four wave
// forms, played as a channel of the audio controller. The main thread sets
// what to play; the render function reads it once per buffer on the audio
// thread. When not playing it renders silence, so it stays a channel for the
// life of the process.

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio_engine/AGAudioPlayable.h"

class KOVWaveGenerator final : public AGAudioPlayable {
 public:
  enum WaveForm : int32_t { Sine = 0, Square = 1, Triangle = 2, Sawtooth = 3 };

  // The generator of the process, created once; it lives until the process
  // ends. The pointer form hands it to the controller without ownership.
  static KOVWaveGenerator& sharedWaveGenerator();
  static std::shared_ptr<KOVWaveGenerator> sharedWaveGeneratorPointer();

  KOVWaveGenerator() = default;

  AGAudioRenderCallback renderCallback() const override { return &waveGeneratorRenderCallback; }
  // 32-bit float mono at 44100 Hz, non-interleaved.
  AudioStreamBasicDescription audioDescription() const override;

  // Each a single value written on the main thread and read once per buffer
  // by the render function; relaxed is enough, a change lands at the next
  // buffer.
  bool playing() const { return playing_.load(std::memory_order_relaxed); }
  void setPlaying(bool on) { playing_.store(on, std::memory_order_relaxed); }
  // 0 sine, 1 square, 2 triangle, 3 sawtooth; any other value renders nothing.
  int32_t waveForm() const { return waveForm_.load(std::memory_order_relaxed); }
  void setWaveForm(int32_t form) { waveForm_.store(form, std::memory_order_relaxed); }
  float playFreq() const { return playFreq_.load(std::memory_order_relaxed); }
  void setPlayFreq(float hz) { playFreq_.store(hz, std::memory_order_relaxed); }
  // Phase in radians, kept across buffers and while silent.
  double theta() const { return theta_.load(std::memory_order_relaxed); }
  void setTheta(double radians) { theta_.store(radians, std::memory_order_relaxed); }
  // Peak amplitude before the loudness compensation of tones above 440 Hz.
  double amplitude() const { return amplitude_.load(std::memory_order_relaxed); }
  void setAmplitude(double a) { amplitude_.store(a, std::memory_order_relaxed); }

  // Writes `frames` floats into the first buffer of `audio`.
  static OSStatus waveGeneratorRenderCallback(AGAudioPlayable* channel, AGAudioController* audioController,
                                              const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio);

 private:
  std::atomic<bool> playing_{false};
  std::atomic<int32_t> waveForm_{Sine};
  std::atomic<float> playFreq_{0.0f};
  std::atomic<double> theta_{0.0};
  std::atomic<double> amplitude_{0.5};
};
