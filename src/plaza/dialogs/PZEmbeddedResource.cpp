/*
 * Finds embedded files by exact name in a fixed table and hands their bytes to the image loader.
 */
#include "plaza/dialogs/internal/PZEmbeddedResource.h"

#include "plaza/dialogs/PZImageResourceLoader.h"

// Scans linearly; the first match wins, and the result points into the table itself, so callers
// don't own it.
const PZEmbeddedResource* PZEmbeddedResourceNamed(std::string_view name) {
  for (size_t i = 0; i < kPZEmbeddedResources_count; ++i) {
    if (name == kPZEmbeddedResources[i].name) return &kPZEmbeddedResources[i];
  }
  return nullptr;
}

plat::Image PZEmbeddedImage(std::string_view imageName, std::string_view file, std::string_view retinaFile) {
  const PZEmbeddedResource* single = PZEmbeddedResourceNamed(file);
  // A name not found is passed on like an absent one, as null bytes with size 0.
  const PZEmbeddedResource* retina = retinaFile.empty() ? nullptr : PZEmbeddedResourceNamed(retinaFile);
  return PZImageResourceLoader::imageNamed(imageName, single ? single->bytes : nullptr, single ? single->size : 0,
                                           retina ? retina->bytes : nullptr, retina ? retina->size : 0);
}
