/*
 * Supplies the pop sound's embedded bytes to the audio loader and shares one loader under the
 * sound's name.
 */
#include "plaza/dialogs/PZLikeButtonPopWAV.h"

#include "plaza/dialogs/internal/PZEmbeddedResource.h"

PZLikeButtonPopWAV::PZLikeButtonPopWAV() : PZAudioResourceLoader({"PZLikeButtonPopWAV", name(), version(), data()}) {}

std::span<const unsigned char> PZLikeButtonPopWAV::data() {
  const PZEmbeddedResource* resource = PZEmbeddedResourceNamed("PZLikeButtonPop.wav");
  // A missing resource gives an empty span instead of a null dereference.
  if (!resource) return {};
  return {resource->bytes, resource->size};
}

std::shared_ptr<PZAudioResourceLoader> PZLikeButtonPopWAV::sharedLoader() {
  return PZAudioResourceLoader::sharedLoader(name(), [] { return std::make_shared<PZLikeButtonPopWAV>(); });
}
