/*
 * Gives models key-based access to their properties, and builds validation, merging, comparison
 * and archiving on top of it. Values enter a model through validateAndAssign, whether they come
 * from a dictionary or an archive, so validators see them before the setters do. Encoding starts
 * from dictionaryValue() and writes a version number beside the properties. Decoding checks that
 * version, gathers the values by key and hands them to initWithDictionary. The archive helpers at
 * the top form a pair: class names and keys written by the boxes must match those that
 * valueFromObject reads.
 */
#include "music_tools/model/MDModel.h"

#include <cstdio>

#include "foundation/SystemLog.h"
#include "music_tools/model/MDPropertyAttributes.h"

namespace {

std::string addressOf(const void* object) {
  // snprintf cuts off text that does not fit and still ends it with a zero, so the buffer cannot
  // overflow.
  char text[32];
  std::snprintf(text, sizeof text, "%p", object);
  return text;
}

// Boxes for the values the archive has no plain form for.
struct ArchivedURL : plat::KeyedArchiver::Encodable {
  // Held by reference, so the box must not outlive the URL. encodeValue creates it as a temporary
  // that lasts for one encodeObject call.
  const MDURL& url;
  explicit ArchivedURL(const MDURL& u) : url(u) {}
  // valueFromObject recognises the box by this name and reads the text back under the key
  // "string", so both must change together.
  std::vector<std::string> archiveClassChain() const override { return {"URL"}; }
  void encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const override {
    encoder.encodeValue("string", url.absoluteString);
  }
};

// Declared ahead because the two call each other: a collection encodes its members through
// encodeValue, which boxes nested collections again.
void encodeValue(plat::KeyedArchiver::ObjectEncoder& encoder, const std::string& key, const MDValue& value);

struct ArchivedCollection : plat::KeyedArchiver::Encodable {
  const MDValue& value;
  explicit ArchivedCollection(const MDValue& v) : value(v) {}
  std::vector<std::string> archiveClassChain() const override { return {value.className()}; }
  void encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const override {
    // A dictionary writes its entries under their own keys and no count, since the decoder can ask
    // the archived object for its keys.
    if (value.isDictionary()) {
      for (const auto& [key, member] : value.dictionary()) encodeValue(encoder, key, member);
      return;
    }
    // Members are written through keyed boxes so that any kind of value can be one.
    for (size_t i = 0; i < value.array().size(); ++i) {
      encodeValue(encoder, std::to_string(i), value.array()[i]);
    }
    // The count lets the decoder rebuild positions even where a member wrote no key. Three members
    // with nothing in the middle can leave keys "0" and "2", and a count of 3 brings back the gap
    // at 1.
    encoder.encodeValue("count", plat::Value(static_cast<int64_t>(value.array().size())));
  }
};

// The plain form is tried first, so boxes are used just for what has none. The last branch takes
// whatever remains to be a collection, so a new kind of value needs its own branch before it.
// Nothing writes no key and is read back as nothing.
void encodeValue(plat::KeyedArchiver::ObjectEncoder& encoder, const std::string& key, const MDValue& value) {
  if (auto plain = value.toPlain()) {
    encoder.encodeValue(key, *plain);
  } else if (value.isModel()) {
    encoder.encodeObject(key, *value.model());
  } else if (value.isURL()) {
    encoder.encodeObject(key, ArchivedURL(*value.url()));
  } else if (!value.isNothing()) {
    encoder.encodeObject(key, ArchivedCollection(value));
  }
}

// What the decoder remembers per archived model, so that an object met
// twice is one model and a cycle ends instead of recursing.
struct DecodedModel {
  std::shared_ptr<MDModel> model;
  // True from the moment the slot is attached to the archived object until its model has been
  // built; the model pointer is still null during that time.
  bool inProgress = true;
};

// A secure decode applies the classes allowed for a key to the members of
// a collection under it too.
MDValue valueFromObject(const plat::KeyedUnarchiver::ObjectDecoder& object, const std::vector<std::string>* allowed) {
  const std::string& name = object.className();
  auto member = [&](std::string_view key) -> MDValue {
    // The class list applies only when there is one and the decoder asks for secure coding. It is
    // also passed down, so collections inside collections are held to the same list.
    auto item = allowed && object.requiresSecureCoding() ? object.decodeItemOfClasses(key, *allowed)
                                                          : object.decodeItem(key);
    return item ? MDValueFromArchiveItem(*item, allowed) : MDValue();
  };
  if (name == "URL") {
    // A missing string or one that does not parse gives nothing instead of failing the decode.
    if (auto url = MDURL::fromString(object.decodeValue("string").value_or(plat::Value()).stringValue())) return *url;
    return {};
  }
  if (name == "Array" || name == "Set") {
    MDValue::Array members;
    const int64_t count = object.decodeValue("count").value_or(plat::Value()).integerValue();
    for (int64_t i = 0; i < count; ++i) members.push_back(member(std::to_string(i)));
    // Sets are archived by index like arrays, so the two differ here only in the value built from
    // the members.
    return name == "Set" ? MDValue::set(members) : MDValue(std::move(members));
  }
  if (name == "Dictionary") {
    MDValue::Dictionary entries;
    for (const std::string& key : object.keys()) entries.emplace(key, member(key));
    return entries;
  }
  // The archive supplies a class name, which has to lead to a registered subclass of MDModel. An
  // unknown name yields nothing, so the property holding it ends up unset.
  const MDClass* cls = MDClass::named(name);
  if (!cls || !cls->isSubclassOf(MDModel::staticClass())) return {};
  // In a secure decode the class must also declare secure coding for itself; being a model is not
  // enough.
  if (object.requiresSecureCoding() && !cls->secureCoding()) return {};
  // A finished slot returns the same model again, which keeps shared references shared. A slot in
  // progress means the archive points back into a model still being decoded, and that back
  // reference comes out as nothing.
  if (auto seen = std::static_pointer_cast<DecodedModel>(object.decodedObject())) {
    return seen->inProgress ? MDValue() : MDValue(seen->model);
  }
  auto slot = std::make_shared<DecodedModel>();
  // The slot has to be attached before modelWithCoder runs, because decoding the properties can
  // lead back to this same object. If the model is refused, the null pointer stays in the slot and
  // decoding is not tried again.
  object.setDecodedObject(slot);
  slot->model = MDModel::modelWithCoder(*cls, object);
  slot->inProgress = false;
  return MDValue(slot->model);
}

}  // namespace

const MDClass& MDModel::staticClass() {
  // The static local registers the class once, on the first call, and later calls return the same
  // reference. isEqual compares class addresses and depends on there being one object per class.
  static const MDClass& cls = MDClass::add(MDClass("MDModel", nullptr, [] { return std::make_shared<MDModel>(); }));
  return cls;
}

plat::Error MDModelErrorWithException(const plat::Exception& exception) {
  plat::Value::Dictionary info{
      {plat::kErrorDescriptionKey, exception.description()},
      {kMDModelThrownExceptionErrorKey,
       plat::Value(plat::Value::Dictionary{{"name", exception.name()}, {"reason", exception.reason()}})}};
  // The failure reason is added only when the exception has one, so readers of the error do not
  // find an empty text.
  if (!exception.reason().empty()) info.emplace(plat::kErrorFailureReasonKey, exception.reason());
  return plat::Error(kMDModelErrorDomain, kMDModelErrorExceptionThrown, plat::Value(std::move(info)));
}

// The validator works on a copy and may replace it, for example to tidy a text. With forceUpdate
// the result is set in any case; without it, only when the validator changed something. Exceptions
// from validators and setters are logged and turned into an Error, so callers see a plain false.
bool validateAndAssign(MDModel& model, std::string_view key, const MDValue& value, bool forceUpdate,
                       plat::Error* error) {
  try {
    MDValue validated = value;
    if (!model.validateValueForKey(key, validated, error)) return false;
    if (forceUpdate || !validated.isIdenticalTo(value)) model.setValueForKey(key, validated);
    return true;
  } catch (const plat::Exception& exception) {
    plat::systemLogf("*** Caught exception setting key \"%s\" : %s", std::string(key).c_str(),
                     exception.description().c_str());
    if (error) *error = MDModelErrorWithException(exception);
    return false;
  }
}

namespace MDProperties {
void throwForNumber(const MDModel& model, std::string_view key, const MDValue& value) {
  const std::string name = model.objectClass().name();
  // Throws in both cases; the test only picks the message. A number property has no way to hold an
  // absent value, so clearing it is reported apart from giving it the wrong kind of value.
  if (value.isNothingOrNull()) {
    throw plat::Exception(plat::kInvalidArgumentException,
                          "[<" + name + "> setNilValueForKey]: could not set nil as the value for the key " +
                              std::string(key) + ".");
  }
  throw plat::Exception(plat::kInvalidArgumentException,
                        "[<" + name + "> setValue:forKey:]: a " + value.className() +
                            " cannot be the value of the number key " + std::string(key) + ".");
}
}  // namespace MDProperties

std::shared_ptr<MDModel> MDModel::modelWithDictionary(const MDClass& cls, const MDValue::Dictionary& dictionary,
                                                      plat::Error* error) {
  std::shared_ptr<MDModel> model = cls.make();
  // A model whose dictionary is refused part of the way is dropped here, so callers do not see it
  // half filled.
  if (!model || !model->initWithDictionary(dictionary, error)) return nullptr;
  return model;
}

bool MDModel::initWithDictionary(const MDValue::Dictionary& dictionary, plat::Error* error) {
  for (const auto& [key, entry] : dictionary) {
    // Turns null back into nothing, the reverse of what dictionaryValue() does, so a model's own
    // dictionary can be used to build another one.
    const MDValue value = entry.isNull() ? MDValue() : entry;
    // Stops at the first refused entry. Keys handled before it stay set on this model.
    if (!validateAndAssign(*this, key, value, true, error)) return false;
  }
  return true;
}

namespace {
// Marked noreturn because the callers go on to use the property pointer straight after the check
// that leads here.
[[noreturn]] void throwUnknownKey(const MDModel& model, std::string_view key) {
  throw plat::Exception(plat::kUnknownKeyException, "[<" + model.objectClass().name() +
                                                        "> valueForUndefinedKey:]: this class is not key value "
                                                        "coding-compliant for the key " +
                                                        std::string(key) + ".");
}
}  // namespace

MDValue MDModel::valueForKey(std::string_view key) const {
  const MDProperty* property = objectClass().propertyNamed(key);
  // A property without a getter is treated like an unknown key, and so is one without a setter
  // when a value is set.
  if (!property || !property->get) throwUnknownKey(*this, key);
  return property->get(*this);
}

void MDModel::setValueForKey(std::string_view key, const MDValue& value) {
  const MDProperty* property = objectClass().propertyNamed(key);
  if (!property || !property->set) throwUnknownKey(*this, key);
  property->set(*this, value);
}

bool MDModel::validateValueForKey(std::string_view key, MDValue& value, plat::Error* error) const {
  const MDProperty* property = objectClass().propertyNamed(key);
  // An unknown key passes here instead of throwing. In a forced validateAndAssign it then fails in
  // setValueForKey, and the exception becomes the Error the caller gets.
  if (!property || !property->validate) return true;
  return property->validate(*this, value, error);
}

MDValue::Dictionary MDModel::dictionaryValue() const {
  MDValue::Dictionary values;
  for (const std::string& key : objectClass().propertyKeys()) {
    MDValue value = valueForKey(key);
    // Each property key gets an entry, with null standing for unset, so a caller can tell an unset
    // property from a key the class does not have.
    values.emplace(key, value.isNothing() ? MDValue::null() : std::move(value));
  }
  return values;
}

// A hook for the key decides alone and is called even with a null model. Without a hook a null
// model changes nothing, and otherwise the other model's value is set directly, without
// validation.
void MDModel::mergeValueForKey(std::string_view key, const MDModel* model) {
  if (auto name = capitalizedKeySelector("merge", key, "FromModel:")) {
    if (const auto* hook = objectClass().hook<MDClass::MergeHook>(*name)) {
      (*hook)(*this, model);
      return;
    }
  }
  if (model) setValueForKey(key, model->valueForKey(key));
}

void MDModel::mergeValuesForKeysFromModel(const MDModel& model) {
  for (const std::string& key : objectClass().propertyKeys()) {
    // Keys the other model's class lacks are passed over, since reading them would throw. This
    // allows merging between different classes that share some keys.
    if (model.objectClass().hasPropertyKey(key)) mergeValueForKey(key, &model);
  }
}

bool MDModel::validate(plat::Error* error) {
  for (const std::string& key : objectClass().propertyKeys()) {
    // The value is already in the model, so the update is not forced and a setter runs only for a
    // value the validator replaced. That is why validating can change the model.
    if (!validateAndAssign(*this, key, valueForKey(key), false, error)) return false;
  }
  return true;
}

// The values pass through validation again on their way into the new model, so the result is null
// if a validator refuses one of them.
std::shared_ptr<MDModel> MDModel::copy() const { return modelWithDictionary(objectClass(), dictionaryValue()); }

std::string MDModel::description() const {
  return std::string("<") + objectClass().name() + ": " + addressOf(this) + "> " + MDValue(dictionaryValue()).description();
}

size_t MDModel::hash() const {
  size_t value = 0;
  // Exclusive or makes the order of the keys irrelevant: hashes 5 and 3 give 6 either way. Two
  // properties with equal hashes cancel to 0, which can cause collisions but does not break
  // equality.
  for (const std::string& key : objectClass().propertyKeys()) value ^= valueForKey(key).hash();
  return value;
}

bool MDModel::isEqual(const MDModel& other) const {
  if (this == &other) return true;
  // The classes must be the same one, so a model never equals an instance of its subclass, even
  // with equal values.
  if (&objectClass() != &other.objectClass()) return false;
  for (const std::string& key : objectClass().propertyKeys()) {
    if (!(valueForKey(key) == other.valueForKey(key))) return false;
  }
  return true;
}

// The keyed archive.

std::vector<std::string> MDModel::archiveClassChain() const {
  std::vector<std::string> chain;
  // Runs from the model's own class up to the root, so a subclass archive also carries the name
  // MDModel, which unarchivedModel allows for the root object.
  for (const MDClass* c = &objectClass(); c; c = c->superclass()) chain.push_back(c->name());
  return chain;
}

void MDModel::verifySecureCodingClasses(const MDClass& cls) {
  const auto& allowed = cls.allowedSecureCodingClassesByPropertyKey();
  std::string missing;
  for (const auto& [key, behavior] : cls.encodingBehaviorsByPropertyKey()) {
    // Excluded keys are not written and need no class list. The missing names are gathered before
    // throwing, so one exception lists them together, as in "artist, title".
    if (behavior == MDEncodingBehavior::Excluded || allowed.count(key)) continue;
    if (!missing.empty()) missing += ", ";
    missing += key;
  }
  if (!missing.empty()) {
    throw plat::Exception(plat::kInvalidArgumentException,
                          "Cannot encode " + cls.name() +
                              " securely, because keys are missing from +allowedSecureCodingClassesByPropertyKey: {(" +
                              missing + ")}");
  }
}

void MDModel::encodeWithCoder(plat::KeyedArchiver::ObjectEncoder& coder) const {
  const MDClass& cls = objectClass();
  // Checked before the first write, so a class with missing entries is refused before any of its
  // own values are encoded.
  if (coder.requiresSecureCoding()) verifySecureCodingClasses(cls);
  // modelWithCoder compares this number with the class's version at decoding time, so it should
  // rise when the stored form changes.
  coder.encodeValue(kMDModelVersionKey, plat::Value(static_cast<int64_t>(cls.version())));
  const auto behaviors = cls.encodingBehaviorsByPropertyKey();
  for (const auto& [key, value] : dictionaryValue()) {
    // Null here means unset. Leaving the key out is enough, because a missing key decodes to
    // nothing.
    if (value.isNull()) continue;
    auto it = behaviors.find(key);
    // A key with no listed behavior is treated as excluded.
    if (it == behaviors.end() || it->second == MDEncodingBehavior::Excluded) continue;
    try {
      // Only a model can be written conditionally. A conditional key holding a collection or a URL
      // is encoded in the ordinary way.
      if (it->second == MDEncodingBehavior::Conditional && value.isModel()) {
        coder.encodeConditionalObject(key, *value.model());
      } else {
        encodeValue(coder, key, value);
      }
    } catch (const plat::Exception& exception) {
      // The log records which key failed, and the exception then goes on to the caller, so the
      // archive is not continued without this value.
      plat::systemLogf("*** Caught exception encoding value for key \"%s\" on class %s: %s", key.c_str(),
                       cls.name().c_str(), exception.description().c_str());
      throw;
    }
  }
}

MDValue MDValueFromArchiveItem(const plat::KeyedUnarchiver::Item& item, const std::vector<std::string>* allowed) {
  // An item is either a plain value or an archived object; std::get throws if that ever stops
  // being true.
  if (const auto* plain = std::get_if<plat::Value>(&item)) return MDValue(*plain);
  return valueFromObject(std::get<plat::KeyedUnarchiver::ObjectDecoder>(item), allowed);
}

MDValue MDModel::decodeValueForKey(std::string_view key, const plat::KeyedUnarchiver::ObjectDecoder& decoder,
                                   uint64_t modelVersion) const {
  const MDClass& cls = objectClass();
  if (auto name = capitalizedKeySelector("decode", key, "WithCoder:modelVersion:")) {
    // A hook replaces the decoding below and receives the archive's version, so it can read an
    // older form of the property. It runs outside the try block, so its exceptions are not logged
    // here.
    if (const auto* hook = cls.hook<MDClass::DecodeHook>(*name)) return (*hook)(*this, decoder, modelVersion);
  }
  try {
    if (!decoder.requiresSecureCoding()) {
      auto item = decoder.decodeItem(key);
      return item ? MDValueFromArchiveItem(*item) : MDValue();
    }
    // Static because classes below may refer to it. An empty list means that no class has been
    // named for the key; verifySecureCodingClasses has already demanded an entry for keys that are
    // encoded.
    static const std::vector<std::string> kNone;
    const auto& allowedByKey = cls.allowedSecureCodingClassesByPropertyKey();
    auto allowed = allowedByKey.find(key);
    const std::vector<std::string>& classes = allowed == allowedByKey.end() ? kNone : allowed->second;
    auto item = decoder.decodeItemOfClasses(key, classes);
    return item ? MDValueFromArchiveItem(*item, &classes) : MDValue();
  } catch (const plat::Exception& exception) {
    plat::systemLogf("*** Caught exception decoding value for key \"%s\" on class %s: %s", std::string(key).c_str(),
                     cls.name().c_str(), exception.description().c_str());
    throw;
  }
}

// Builds the model in a fixed order: the version is checked first, then an old-format archive is
// handled, and only then are the properties read. Null means that the archive was refused.
std::shared_ptr<MDModel> MDModel::modelWithCoder(const MDClass& cls,
                                                 const plat::KeyedUnarchiver::ObjectDecoder& decoder) {
  const bool secure = decoder.requiresSecureCoding();
  uint64_t version = 0;
  if (decoder.containsValueForKey(kMDModelVersionKey)) {
    auto item = secure ? decoder.decodeItemOfClasses(kMDModelVersionKey, {"Number"})
                       : decoder.decodeItem(kMDModelVersionKey);
    // A version that is present but is not a plain value refuses the archive; only a missing one
    // counts as 0.
    if (!item || !std::holds_alternative<plat::Value>(*item)) return nullptr;
    // The cast turns a negative number into a very large one, -1 into 18446744073709551615, so the
    // comparison below refuses it as too new.
    version = static_cast<uint64_t>(std::get<plat::Value>(*item).integerValue());
  } else {
    plat::systemLogf("Warning: decoding an archive of %s without a version, assuming 0", cls.name().c_str());
  }
  if (version > cls.version()) return nullptr;  // a newer format is not read

  std::shared_ptr<MDModel> model = cls.make();
  if (secure) {
    verifySecureCodingClasses(cls);
  } else if (auto external = decoder.decodeItem("externalRepresentation")) {
    const MDValue representation = MDValueFromArchiveItem(*external);
    std::optional<MDValue::Dictionary> dictionary;
    // The nearest class up the chain with a reader decides. If that reader gives no dictionary,
    // the superclasses are not asked and the archive is refused.
    for (const MDClass* c = &cls; c && !dictionary; c = c->superclass()) {
      if (c->externalRepresentationReader) {
        dictionary = c->externalRepresentationReader(representation.dictionary(), version);
        break;
      }
    }
    if (!dictionary) return nullptr;
    plat::Error error;
    if (!model->initWithDictionary(*dictionary, &error)) {
      plat::systemLogf("*** Could not decode old %s archive: %s", cls.name().c_str(),
                       error.localizedDescription().c_str());
      return nullptr;
    }
    // The old format holds the whole model, so the property keys are not read as well.
    return model;
  }

  MDValue::Dictionary values;
  for (const std::string& key : cls.propertyKeys()) {
    MDValue value = model->decodeValueForKey(key, decoder, version);
    // A nothing value is left out, so the property keeps what make() gave it. Passing it on would
    // assign nothing, and a number property cannot take that.
    if (!value.isNothing()) values.emplace(key, std::move(value));
  }
  plat::Error error;
  if (!model->initWithDictionary(values, &error)) {
    plat::systemLogf("*** Could not unarchive %s: %s", cls.name().c_str(), error.localizedDescription().c_str());
    return nullptr;
  }
  return model;
}

std::string MDModel::archivedData(const MDModel& model, bool requiresSecureCoding) {
  plat::KeyedArchiver archiver;
  archiver.setRequiresSecureCoding(requiresSecureCoding);
  // The key "root" is the one unarchivedModel looks up. The secure setting has to be made before
  // this call, because encodeWithCoder asks for it while writing.
  archiver.encodeObject("root", model);
  return archiver.finishEncoding();
}

std::shared_ptr<MDModel> MDModel::unarchivedModel(std::string_view bytes, bool requiresSecureCoding,
                                                  plat::Error* error) {
  auto unarchiver = plat::KeyedUnarchiver::create(bytes, plat::KeyedUnarchiver::Mode::Objects, error);
  if (!unarchiver) return nullptr;
  // Set before the first item is read, since the decoders are asked for it at each step down.
  unarchiver->setRequiresSecureCoding(requiresSecureCoding);
  const auto top = unarchiver->topLevel();
  auto item = requiresSecureCoding ? top.decodeItemOfClasses("root", {"MDModel"}) : top.decodeItem("root");
  if (!item) {
    // The error is filled only if the unarchiver recorded one, so a null result can come with the
    // caller's error unchanged.
    if (error && unarchiver->decodingError()) *error = *unarchiver->decodingError();
    return nullptr;
  }
  return MDValueFromArchiveItem(*item).model();
}
