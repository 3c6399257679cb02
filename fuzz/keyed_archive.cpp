// The keyed archive: read in both modes, then every entry decoded, objects
// field by field (with and without secure coding), as a reader of an
// unknown archive would walk it.
#include <variant>

#include "FuzzSupport.h"
#include "foundation/KeyedArchive.h"

namespace {

using Decoder = plat::KeyedUnarchiver::ObjectDecoder;

void walk(const Decoder& decoder, int depth);

void walkItem(const plat::KeyedUnarchiver::Item& item, int depth) {
  if (const auto* object = std::get_if<Decoder>(&item)) walk(*object, depth + 1);
}

void walk(const Decoder& decoder, int depth) {
  // Cycles are references; an object met again is not walked again.
  if (depth > 64 || decoder.decodedObject()) return;
  decoder.setDecodedObject(std::make_shared<int>(depth));
  (void)decoder.isKindOfClass("Object");
  (void)decoder.objectId();
  for (const std::string& key : decoder.keys()) {
    (void)decoder.decodeValue(key);
    if (auto item = decoder.decodeItem(key)) walkItem(*item, depth);
    if (auto items = decoder.decodeArray(key)) {
      for (const auto& member : *items) walkItem(member, depth);
    }
    if (auto item = decoder.decodeItemOfClasses(key, {decoder.className(), "Number", "String", "Dictionary"})) {
      walkItem(*item, depth);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = fuzzsupport::bytesOf(data, size);
  using Mode = plat::KeyedUnarchiver::Mode;
  for (Mode mode : {Mode::ValuesOnly, Mode::Objects}) {
    plat::Error error;
    auto archive = plat::KeyedUnarchiver::create(bytes, mode, &error);
    if (!archive) continue;
    for (bool secure : {false, true}) {
      archive->setRequiresSecureCoding(secure);
      const Decoder top = archive->topLevel();
      for (const std::string& key : top.keys()) {
        (void)archive->containsValueForKey(key);
        (void)archive->decodeValue(key);
        (void)archive->decodeObject(key);
      }
      if (mode == Mode::Objects) walk(archive->topLevel(), 0);
      (void)archive->decodingError();
    }
  }
  return 0;
}
