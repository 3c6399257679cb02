#pragma once
// Small helpers the display views share: bundle pictures and one-number
// label texts.

#include <string>

#include "graphics/Image.h"

// The bundle's picture `name`.png; a null image when the bundle lacks it.
plat::Image KOVBundleImage(const char* name);

// `format` (one printf conversion of a double) applied to `value`.
std::string KOVFormatNumber(const char* format, double value);
