/*
 * Loads the synthesiser calls by name on the first request and hands that one result, table or
 * nullptr, to later callers too.
 */
#include "midi/SynthLibrary.h"

#include "sys/LibraryCalls.h"

namespace plat {

const SynthLibrary* synthLibrary() {
  static const SynthLibrary* const loaded =
      LibraryCalls::load<SynthLibrary>({ZELVO_FLUIDSYNTH_LIBRARY}, [](LibraryCalls& library, SynthLibrary& calls) {
#define ZELVO_SYNTH_FIND(name) library.find(calls.name, #name);
        ZELVO_SYNTH_CALLS(ZELVO_SYNTH_FIND)
#undef ZELVO_SYNTH_FIND
      });
  return loaded;
}

}  // namespace plat
