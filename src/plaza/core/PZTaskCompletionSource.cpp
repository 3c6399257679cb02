/*
 * Gives a newly constructed source its own pending task to complete.
 */
#include "plaza/core/PZTaskCompletionSource.h"

PZTaskCompletionSource::PZTaskCompletionSource() : task_(PZTask::create()) {}
