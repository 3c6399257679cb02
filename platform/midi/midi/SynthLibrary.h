#pragma once
// The synthesiser library behind the sampler, loaded when the first sampler
// is made rather than at every start of a program that has one: it and the
// libraries it brings take a tenth of a second to load.

#include <fluidsynth.h>

namespace plat {

// Every call of the library the sampler makes, under the library's names.
#define ZELVO_SYNTH_CALLS(X)     \
  X(delete_fluid_preset)         \
  X(delete_fluid_sample)         \
  X(delete_fluid_settings)       \
  X(delete_fluid_sfloader)       \
  X(delete_fluid_sfont)          \
  X(delete_fluid_synth)          \
  X(fluid_preset_get_sfont)      \
  X(fluid_sample_set_loop)       \
  X(fluid_sample_set_sound_data) \
  X(fluid_set_log_function)      \
  X(fluid_settings_setint)       \
  X(fluid_settings_setnum)       \
  X(fluid_sfloader_get_data)     \
  X(fluid_sfloader_set_data)     \
  X(fluid_sfont_get_data)        \
  X(fluid_sfont_set_data)        \
  X(fluid_synth_add_sfloader)    \
  X(fluid_synth_all_notes_off)   \
  X(fluid_synth_alloc_voice)     \
  X(fluid_synth_cc)              \
  X(fluid_synth_get_sfont_by_id) \
  X(fluid_synth_noteoff)         \
  X(fluid_synth_noteon)          \
  X(fluid_synth_pitch_bend)      \
  X(fluid_synth_program_select)  \
  X(fluid_synth_sfload)          \
  X(fluid_synth_start_voice)     \
  X(fluid_synth_write_float)     \
  X(fluid_voice_gen_set)         \
  X(new_fluid_preset)            \
  X(new_fluid_sample)            \
  X(new_fluid_settings)          \
  X(new_fluid_sfloader)          \
  X(new_fluid_sfont)             \
  X(new_fluid_synth)

struct SynthLibrary {
#define ZELVO_SYNTH_MEMBER(name) decltype(&::name) name = nullptr;
  ZELVO_SYNTH_CALLS(ZELVO_SYNTH_MEMBER)
#undef ZELVO_SYNTH_MEMBER
};

// The loaded library, or nullptr where it or one of the calls cannot be
// had.
const SynthLibrary* synthLibrary();

}  // namespace plat
