#pragma once
// The client's images and sound as compiled in (generated from
// resources/plaza by cmake/EmbedFiles.cmake): file name, bytes, size. The
// bytes are constant data of the program, never freed and never copied.

#include <cstddef>
#include <string_view>

#include "graphics/Image.h"

struct PZEmbeddedResource {
  const char* name;
  const unsigned char* bytes;
  size_t size;
};

extern const PZEmbeddedResource kPZEmbeddedResources[];
extern const size_t kPZEmbeddedResources_count;

// The resource compiled in under the file name; null when there is none.
const PZEmbeddedResource* PZEmbeddedResourceNamed(std::string_view name);

// An image class's image: PZImageResourceLoader::imageNamed with the image
// name and the bytes of the files compiled in (no retina file: none).
plat::Image PZEmbeddedImage(std::string_view imageName, std::string_view file, std::string_view retinaFile);
