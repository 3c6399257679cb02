/*
 * Holds the pointer behind shared() and setShared() without owning its target.
 */
#include "tuner/KOVChordCalls.h"

namespace {

KOVChordCalls* gShared = nullptr;  // main thread

}  // namespace

KOVChordCalls* KOVChordCalls::shared() { return gShared; }

void KOVChordCalls::setShared(KOVChordCalls* calls) { gShared = calls; }
