// The model layer's readers: JSON through the JSON adapter (the first byte
// of the input picks the form: '{' or '[' JSON, anything else a keyed
// archive) and archived models through the archive reader, plain and secure.
#include "FuzzSupport.h"
#include "foundation/Json.h"
#include "music_tools/model/MDJSONAdapter.h"
#include "music_tools/model/MDModel.h"
#include "music_tools/model/MDValueTransformer.h"
#include "support/MDTestModels.h"

namespace {

using Dict = MDValue::Dictionary;

// A record fed from nested key paths, with a URL, a number, and a subclass
// chosen by the dictionary, as the program's JSON models are.
class FuzzRecord : public MDModel {
  MD_MODEL_CLASS
 public:
  MDValue title, link, tags, nested;
  int64_t count = 0;
};

// Chosen by the class picker in FuzzRecord's JSON settings, so a parse that asks for FuzzRecord
// can yield this type.
class FuzzSpecialRecord : public FuzzRecord {
  MD_MODEL_CLASS
 public:
  MDValue extra;
};

}  // namespace

const MDClass& FuzzRecord::staticClass() {
  // The lambda runs once, at the first call, and later calls return the same registered class. It
  // must not call this function again, since re-entering the initialization of a function's static
  // is undefined.
  static const MDClass& cls = MDClass::add([] {
    MDClass c("FuzzRecord", &MDModel::staticClass(), [] { return std::make_shared<FuzzRecord>(); });
    c.properties = {MDProperties::object("title", "T@\"String\",C,N,V_title", &FuzzRecord::title),
                    MDProperties::object("link", "T@\"URL\",&,N,V_link", &FuzzRecord::link),
                    MDProperties::object("tags", "T@\"Array\",&,N,V_tags", &FuzzRecord::tags),
                    MDProperties::object("nested", "T@\"FuzzRecord\",&,N,V_nested", &FuzzRecord::nested),
                    MDProperties::number("count", "Tq,N,V_count", &FuzzRecord::count)};
    auto json = std::make_shared<MDJSONSerializing>();
    // Dotted paths step into inner dictionaries: {"info":{"title":"a"},"child":{}} offers "a" for
    // title and the empty dictionary for nested. The map has no entry for count.
    json->JSONKeyPathsByPropertyKey = [] {
      return Dict{{"title", "info.title"}, {"link", "info.link"}, {"tags", "tags"}, {"nested", "child"}};
    };
    json->JSONTransformerForKey = [](std::string_view key) -> std::shared_ptr<const MDValueTransformer> {
      if (key == "link") return MDValueTransformer::valueTransformerForName(MDURLValueTransformerName);
      if (key == "nested") return MDValueTransformer::valueTransformerForName(MDBooleanValueTransformerName);
      return nullptr;
    };
    // Only the presence of the key counts, so {"special":null} picks the subclass too.
    // FuzzSpecialRecord::staticClass() calls back into FuzzRecord::staticClass(), so it is named
    // inside this callback, to run at parse time, and not while the outer static is still being
    // set up.
    json->classForParsingJSONDictionary = [](const MDValue& json) -> const MDClass* {
      return json.dictionary().count("special") ? &FuzzSpecialRecord::staticClass() : &FuzzRecord::staticClass();
    };
    c.json = json;
    return c;
  }());
  return cls;
}
MD_REGISTER_MODEL_CLASS(FuzzRecord)

const MDClass& FuzzSpecialRecord::staticClass() {
  static const MDClass& cls = MDClass::add([] {
    MDClass c("FuzzSpecialRecord", &FuzzRecord::staticClass(), [] { return std::make_shared<FuzzSpecialRecord>(); });
    c.properties = {MDProperties::object("extra", "T@,&,N,V_extra", &FuzzSpecialRecord::extra)};
    // A copy, so that the new key paths leave the parent's settings alone while its transformers
    // and class picker carry over. This also makes the parent class register first.
    auto json = std::make_shared<MDJSONSerializing>(*FuzzRecord::staticClass().json);
    // Replaces the copied map whole: title now comes from special.title, and link, tags and nested
    // are not listed here.
    json->JSONKeyPathsByPropertyKey = [] { return Dict{{"title", "special.title"}, {"extra", "special.extra"}}; };
    c.json = json;
    return c;
  }());
  return cls;
}
MD_REGISTER_MODEL_CLASS(FuzzSpecialRecord)

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = fuzzsupport::bytesOf(data, size);
  // The emptiness test must come first, as front() needs at least one byte. JSON with leading
  // white space goes to the archive reader.
  if (!bytes.empty() && (bytes.front() == '{' || bytes.front() == '[')) {
    std::string reason;
    const plat::Value json = plat::parseJson(bytes, &reason);
    const MDValue value(json);
    plat::Error error;
    if (json.isDictionary()) {
      if (auto model = MDJSONAdapter::modelOfClass(FuzzRecord::staticClass(), value, &error)) {
        (void)MDJSONAdapter::JSONDictionaryFromModel(*model);
        (void)model->description();
      }
      (void)MDJSONAdapter::modelOfClass(MDTestSub::staticClass(), value, &error);
    } else if (json.isArray()) {
      (void)MDJSONAdapter::modelsOfClass(FuzzRecord::staticClass(), value, &error);
    }
    return 0;
  }
  // The same bytes are read in both modes, each with its own error object, so a failure in the
  // first does not skip the second.
  for (bool secure : {false, true}) {
    plat::Error error;
    if (auto model = MDModel::unarchivedModel(bytes, secure, &error)) {
      (void)model->dictionaryValue();
      (void)model->description();
      (void)MDModel::archivedData(*model, false);
    }
  }
  return 0;
}
