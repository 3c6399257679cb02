/*
 * Reads the playback level of the default ALSA mixer's "Master" element at index 0, averaged over
 * the channels it has. The mixer is opened and loaded anew on each call, so no state is shared
 * between calls.
 */
#include "audio/MixerVolume.h"

#include <alsa/asoundlib.h>

#include <memory>

namespace plat {

std::optional<float> mixerMasterVolume() {
  snd_mixer_t* raw = nullptr;
  if (snd_mixer_open(&raw, 0) < 0) return std::nullopt;
  // Owns the handle from here on, so each later return closes it.
  const std::unique_ptr<snd_mixer_t, int (*)(snd_mixer_t*)> mixer(raw, &snd_mixer_close);
  if (snd_mixer_attach(raw, "default") < 0 || snd_mixer_selem_register(raw, nullptr, nullptr) < 0 ||
      snd_mixer_load(raw) < 0) {
    return std::nullopt;
  }
  snd_mixer_selem_id_t* id = nullptr;
  snd_mixer_selem_id_alloca(&id);
  snd_mixer_selem_id_set_index(id, 0);
  snd_mixer_selem_id_set_name(id, "Master");
  snd_mixer_elem_t* elem = snd_mixer_find_selem(raw, id);
  if (elem == nullptr || !snd_mixer_selem_has_playback_volume(elem)) return std::nullopt;
  long low = 0, high = 0;
  snd_mixer_selem_get_playback_volume_range(elem, &low, &high);
  // Keeps the division by high - low from meeting zero.
  if (high <= low) return std::nullopt;
  double sum = 0;
  int channels = 0;
  for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
    const auto channel = static_cast<snd_mixer_selem_channel_id_t>(c);
    if (!snd_mixer_selem_has_playback_channel(elem, channel)) continue;
    long value = low;
    int on = 1;
    snd_mixer_selem_get_playback_volume(elem, channel, &value);
    if (snd_mixer_selem_has_playback_switch(elem)) snd_mixer_selem_get_playback_switch(elem, channel, &on);
    // With a range of 0 to 64, one channel at 48 and a second switched off average to (0.75 + 0) /
    // 2 = 0.375.
    sum += on ? static_cast<double>(value - low) / static_cast<double>(high - low) : 0.0;
    ++channels;
  }
  if (channels == 0) return std::nullopt;
  return static_cast<float>(sum / channels);
}

}  // namespace plat
