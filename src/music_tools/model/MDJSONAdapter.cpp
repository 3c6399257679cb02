/*
 * Turns a JSON dictionary into a model and back, using a map from property keys to dotted key
 * paths. For reading, create picks the class, checks the map, follows the path of each property,
 * converts what it finds and passes all the values together to MDModel::modelWithDictionary. For
 * writing, JSONDictionaryOf takes the model's values, converts them back and nests them along the
 * same paths. Transformers see nothing where JSON has null, so both directions swap the two around
 * the call. The static functions wrap an adapter made for one conversion.
 */
#include "music_tools/model/MDJSONAdapter.h"

#include <algorithm>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/SystemLog.h"
#include "music_tools/model/MDClass.h"
#include "music_tools/model/MDModel.h"
#include "music_tools/model/MDPropertyAttributes.h"
#include "music_tools/model/MDValueTransformer.h"

namespace {

// An empty reason leaves the failure-reason entry out. A caught exception is reduced to its name
// and reason, stored as a nested dictionary.
plat::Error adapterError(int64_t code, std::string description, std::string reason,
                         const plat::Exception* exception = nullptr) {
  plat::Value::Dictionary info{{plat::kErrorDescriptionKey, std::move(description)}};
  if (!reason.empty()) info.emplace(plat::kErrorFailureReasonKey, std::move(reason));
  if (exception) {
    info.emplace(kMDJSONAdapterThrownExceptionErrorKey,
                 plat::Value(plat::Value::Dictionary{{"name", exception->name()}, {"reason", exception->reason()}}));
  }
  return plat::Error(kMDJSONAdapterErrorDomain, code, plat::Value(std::move(info)));
}

// Empty components are kept: "a..b" gives "a", "", "b", and an empty path gives one empty
// component. The result therefore has at least one element, which the writing code relies on to
// find the last part.
std::vector<std::string> components(std::string_view keyPath) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = keyPath.find('.', start);
    parts.emplace_back(keyPath.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

void logSkipped(std::string_view keyPath, std::string_view enclosing, std::string_view direction) {
  plat::systemLogf("*** Skipped JSON key path \"%s\" %s: the value at \"%s\" is not a dictionary",
                   std::string(keyPath).c_str(), std::string(direction).c_str(), std::string(enclosing).c_str());
}

}  // namespace

MDJSONAdapter::MDJSONAdapter(const MDClass& modelClass) : modelClass_(&modelClass) {
  // Without a JSON description the map stays empty, and each property is then read and written
  // under its own key.
  if (const MDJSONSerializing* json = modelClass.jsonSerializing(); json && json->JSONKeyPathsByPropertyKey) {
    keyPaths_ = json->JSONKeyPathsByPropertyKey();
  }
}

// The model must not be null: its class is read before the body runs, which is also why the
// pointer is moved only afterwards.
MDJSONAdapter::MDJSONAdapter(std::shared_ptr<MDModel> model) : MDJSONAdapter(model->objectClass()) {
  model_ = std::move(model);
}

// With the map {name: "title", id: null}, "name" gives "title", "id" gives no path, and "year",
// which is not in the map, gives "year".
std::optional<std::string> MDJSONAdapter::JSONKeyPathForPropertyKey(std::string_view key) const {
  auto it = keyPaths_.find(key);
  if (it == keyPaths_.end()) return std::string(key);
  if (it->second.isNull() || it->second.isNothing()) return std::nullopt;
  return it->second.string();
}

std::shared_ptr<const MDValueTransformer> MDJSONAdapter::JSONTransformerForKey(std::string_view key) const {
  if (auto name = keySelector(key, "JSONTransformer")) {
    // A transformer hook found under this name decides alone: if it returns no transformer, the
    // class's general function is not asked. A hook of another kind counts as not found.
    if (const auto* hook = modelClass_->hook<MDClass::TransformerHook>(*name)) return (*hook)();
  }
  const MDJSONSerializing* json = modelClass_->jsonSerializing();
  if (json && json->JSONTransformerForKey) return json->JSONTransformerForKey(key);
  return nullptr;
}

std::optional<std::string> MDJSONAdapter::enclosingKeyPath(std::string_view keyPath) const {
  for (const std::string& key : modelClass_->propertyKeys()) {
    auto other = JSONKeyPathForPropertyKey(key);
    // The dot test makes the prefix end at a component boundary: "a" encloses "a.b" but not
    // "ab.c".
    if (other && other->size() < keyPath.size() && keyPath.substr(0, other->size()) == *other &&
        keyPath[other->size()] == '.') {
      return other;
    }
  }
  return std::nullopt;
}

std::unique_ptr<MDJSONAdapter> MDJSONAdapter::create(const MDValue& JSONDictionary, const MDClass& modelClass,
                                                     plat::Error* error) {
  auto fail = [&](plat::Error e) -> std::unique_ptr<MDJSONAdapter> {
    if (error) *error = std::move(e);
    return nullptr;
  };
  if (!JSONDictionary.isDictionary()) {
    return fail(adapterError(kMDJSONAdapterErrorInvalidJSONDictionary, "Missing JSON dictionary",
                             modelClass.name() + " could not be created because an invalid JSON dictionary was "
                                                 "provided: " + JSONDictionary.className()));
  }
  const MDClass* cls = &modelClass;
  if (const MDJSONSerializing* json = modelClass.jsonSerializing(); json && json->classForParsingJSONDictionary) {
    // From here on the chosen class replaces the requested one: its own map, property keys and
    // factory apply, and it is not asked to choose again.
    cls = json->classForParsingJSONDictionary(JSONDictionary);
    if (!cls) {
      return fail(adapterError(kMDJSONAdapterErrorNoClassFound, "Could not parse JSON",
                               "No model class could be found to parse the JSON dictionary."));
    }
  }
  std::unique_ptr<MDJSONAdapter> adapter(new MDJSONAdapter(*cls));
  for (const auto& [key, path] : adapter->keyPaths_) {
    // The loop below goes by property keys, so without this check a misspelt key in the map would
    // be ignored silently.
    if (!cls->hasPropertyKey(key)) {
      return fail(adapterError(kMDJSONAdapterErrorInvalidJSONMapping, "Invalid JSON mapping",
                               cls->name() + " could not be parsed because its JSON mapping contains illegal "
                                             "property keys."));
    }
  }

  MDValue::Dictionary values;
  for (const std::string& key : cls->propertyKeys()) {
    auto keyPath = adapter->JSONKeyPathForPropertyKey(key);
    if (!keyPath) continue;
    // Read the value along the path; a missing component means no value.
    const MDValue* value = &JSONDictionary;
    std::string walked;
    bool skipped = false;
    for (const std::string& component : components(*keyPath)) {
      // Take the path "a.b" and the JSON {a: 5}: after the first step the value is 5 and walked is
      // "a", so "b" cannot be looked up. If another property is mapped to "a", this one is
      // skipped; otherwise the whole read fails.
      if (!value->isDictionary()) {
        if (adapter->enclosingKeyPath(*keyPath) == walked) {
          logSkipped(*keyPath, walked, "while reading");
          skipped = true;
          break;
        }
        return fail(adapterError(kMDJSONAdapterErrorInvalidJSONDictionary, "Invalid JSON dictionary",
                                 cls->name() + " could not be parsed because an invalid JSON dictionary was "
                                               "provided for key path \"" + *keyPath + "\""));
      }
      auto it = value->dictionary().find(component);
      if (it == value->dictionary().end()) {
        value = nullptr;
        break;
      }
      value = &it->second;
      // Extended only after a step succeeds, so walked names the place of the current value. The
      // comparison with the enclosing path depends on that.
      if (!walked.empty()) walked += '.';
      walked += component;
    }
    // A missing value leaves no entry for the key, while a JSON null goes on and is stored as the
    // null marker, so the two stay distinct for the model.
    if (skipped || !value) continue;

    // Covers finding the transformer as well as running it. One plat::Exception ends the
    // conversion and becomes an error; other exception types pass through to the caller.
    try {
      MDValue converted = *value;
      if (auto transformer = adapter->JSONTransformerForKey(key)) {
        // The transformer gets nothing in place of null, and may turn it into a real value. If it
        // returns nothing, the null marker is stored, so the key still reaches the model.
        if (converted.isNull()) converted = MDValue();
        converted = transformer->transformedValue(converted);
        if (converted.isNothing()) converted = MDValue::null();
      }
      values.insert_or_assign(key, std::move(converted));
    } catch (const plat::Exception& exception) {
      plat::systemLogf("*** Caught exception %s parsing JSON key path \"%s\" from: %s", exception.description().c_str(),
                       keyPath->c_str(), JSONDictionary.description().c_str());
      return fail(adapterError(kMDJSONAdapterErrorExceptionThrown, exception.description(), exception.reason(),
                               &exception));
    }
  }
  // Failures here are reported through the caller's error pointer directly. An adapter that create
  // returns holds a model, which JSONDictionary needs because it dereferences the pointer.
  adapter->model_ = MDModel::modelWithDictionary(*cls, values, error);
  if (!adapter->model_) return nullptr;
  return adapter;
}

MDValue::Dictionary MDJSONAdapter::JSONDictionary() const { return JSONDictionaryOf(*model_); }

// The model is an argument so that JSONDictionaryFromModel can convert one it does not own, with
// an adapter that holds none.
MDValue::Dictionary MDJSONAdapter::JSONDictionaryOf(const MDModel& model) const {
  MDValue::Dictionary result;
  struct Entry {
    std::string keyPath;
    MDValue value;
    std::string key;
  };
  std::vector<Entry> entries;
  for (const auto& [key, value] : model.dictionaryValue()) {
    if (auto keyPath = JSONKeyPathForPropertyKey(key)) entries.push_back({*keyPath, value, key});
  }
  // Shorter paths first, so that a path through another's value meets that value.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // Depth is the number of dots: "a" has 0 and "a.b" has 1. Equal depths keep their order, so if
    // two properties share a path, the later one overwrites the earlier.
    return std::count(a.keyPath.begin(), a.keyPath.end(), '.') < std::count(b.keyPath.begin(), b.keyPath.end(), '.');
  });
  for (Entry& entry : entries) {
    MDValue value = std::move(entry.value);
    auto transformer = JSONTransformerForKey(entry.key);
    // A one-way transformer is left out here, and the property's value is written as it stands.
    if (transformer && transformer->allowsReverseTransformation()) {
      if (value.isNull()) value = MDValue();
      value = transformer->reverseTransformedValue(value);
      if (value.isNothing()) value = MDValue::null();
    }
    const std::vector<std::string> parts = components(entry.keyPath);
    // Nested dictionaries are built as plain maps and put back level by level.
    std::function<bool(MDValue::Dictionary&, size_t, std::string&)> place = [&](MDValue::Dictionary& level, size_t i,
                                                                                 std::string& walked) {
      // For the path "a.b" and the value 5, the first call takes or starts the dictionary at "a",
      // the second sets b to 5 in it, and the first then stores {b: 5} under "a".
      if (i + 1 == parts.size()) {
        level.insert_or_assign(parts[i], value);
        return true;
      }
      if (!walked.empty()) walked += '.';
      walked += parts[i];
      auto it = level.find(parts[i]);
      // A shorter path has already put a plain value here. That value stays, and the deeper one is
      // dropped.
      if (it != level.end() && !it->second.isDictionary()) {
        logSkipped(entry.keyPath, walked, "while writing");
        return false;
      }
      MDValue::Dictionary inner = it == level.end() ? MDValue::Dictionary{} : it->second.dictionary();
      // The inner dictionary is a copy, so changes reach the result only through the assignment
      // below. Returning early on failure leaves this level as it was.
      if (!place(inner, i + 1, walked)) return false;
      level.insert_or_assign(parts[i], MDValue(std::move(inner)));
      return true;
    };
    std::string walked;
    // The outcome is not needed: a skipped property was logged, and the remaining ones are still
    // written.
    place(result, 0, walked);
  }
  return result;
}

std::shared_ptr<MDModel> MDJSONAdapter::modelOfClass(const MDClass& modelClass, const MDValue& JSONDictionary,
                                                     plat::Error* error) {
  auto adapter = create(JSONDictionary, modelClass, error);
  return adapter ? adapter->model() : nullptr;
}

MDValue MDJSONAdapter::modelsOfClass(const MDClass& modelClass, const MDValue& JSONArray, plat::Error* error) {
  if (!JSONArray.isArray()) {
    if (error) {
      *error = adapterError(kMDJSONAdapterErrorInvalidJSONDictionary, "Missing JSON array",
                            modelClass.name() + " could not be created because an invalid JSON array was provided: " +
                                JSONArray.className());
    }
    return {};
  }
  MDValue::Array models;
  for (const MDValue& member : JSONArray.array()) {
    auto model = modelOfClass(modelClass, member, error);
    // One bad member discards the models built so far, with the error from that member. An empty
    // JSON array gives an empty array, which differs from the nothing returned on failure.
    if (!model) return {};
    models.emplace_back(std::move(model));
  }
  return MDValue(std::move(models));
}

MDValue::Dictionary MDJSONAdapter::JSONDictionaryFromModel(const MDModel& model) {
  return MDJSONAdapter(model.objectClass()).JSONDictionaryOf(model);
}

MDValue MDJSONAdapter::JSONArrayFromModels(const MDValue::Array& models) {
  MDValue::Array dictionaries;
  for (const MDValue& model : models) {
    if (!model.isModel()) return {};
    // Each model gets an adapter for its own class, so one array may mix classes. A member that is
    // not a model makes the whole result nothing.
    dictionaries.emplace_back(JSONDictionaryFromModel(*model.model()));
  }
  return MDValue(std::move(dictionaries));
}
