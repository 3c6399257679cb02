#pragma once
// MDJSONAdapter: converts between JSON dictionaries and models whose
// classes describe their JSON form (MDJSONSerializing in their class
// record): which key path (dots separate nested dictionaries) feeds each
// property, and which transformer converts a JSON value into a property
// value and back. One adapter handles one conversion.
//
// A mapping in which one key path runs through another's (a and a.b) is
// not supported: the deeper property is skipped, with a line on standard
// error, wherever the value at the shorter path is not a dictionary.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/Error.h"
#include "music_tools/model/MDValue.h"

class MDClass;
class MDModel;
class MDValueTransformer;

inline constexpr const char* kMDJSONAdapterErrorDomain = "MDJSONAdapterErrorDomain";
inline constexpr int64_t kMDJSONAdapterErrorExceptionThrown = 1;
inline constexpr int64_t kMDJSONAdapterErrorNoClassFound = 2;
inline constexpr int64_t kMDJSONAdapterErrorInvalidJSONDictionary = 3;
inline constexpr int64_t kMDJSONAdapterErrorInvalidJSONMapping = 4;
inline constexpr const char* kMDJSONAdapterThrownExceptionErrorKey = "MDJSONAdapterThrownException";

// What a model class says about its JSON form.
struct MDJSONSerializing {
  // Property key -> key path, or the null marker for a property with no JSON
  // form. Keys not named use themselves as their key path. Required.
  std::function<MDValue::Dictionary()> JSONKeyPathsByPropertyKey;
  // Optional: a transformer per key (a "<key>JSONTransformer" hook wins).
  std::function<std::shared_ptr<const MDValueTransformer>(std::string_view)> JSONTransformerForKey;
  // Optional: the class to build for a dictionary; nullptr refuses it.
  std::function<const MDClass*(const MDValue&)> classForParsingJSONDictionary;
};

class MDJSONAdapter {
 public:
  static std::shared_ptr<MDModel> modelOfClass(const MDClass& modelClass, const MDValue& JSONDictionary,
                                               plat::Error* error = nullptr);
  // Nothing unless every member gives a model.
  static MDValue modelsOfClass(const MDClass& modelClass, const MDValue& JSONArray, plat::Error* error = nullptr);
  static MDValue::Dictionary JSONDictionaryFromModel(const MDModel& model);
  static MDValue JSONArrayFromModels(const MDValue::Array& models);

  // Reading: the adapter holds the model, or is nullptr with the reason.
  static std::unique_ptr<MDJSONAdapter> create(const MDValue& JSONDictionary, const MDClass& modelClass,
                                               plat::Error* error);
  // Writing.
  explicit MDJSONAdapter(std::shared_ptr<MDModel> model);

  const std::shared_ptr<MDModel>& model() const { return model_; }
  const MDClass& modelClass() const { return *modelClass_; }
  const MDValue::Dictionary& JSONKeyPathsByPropertyKey() const { return keyPaths_; }

  MDValue::Dictionary JSONDictionary() const;
  std::shared_ptr<const MDValueTransformer> JSONTransformerForKey(std::string_view key) const;
  // The key path, or nullopt for a property with no JSON form.
  std::optional<std::string> JSONKeyPathForPropertyKey(std::string_view key) const;

 private:
  explicit MDJSONAdapter(const MDClass& modelClass);
  MDValue::Dictionary JSONDictionaryOf(const MDModel& model) const;
  // Another mapped key path that is a proper prefix of `keyPath`, if any.
  std::optional<std::string> enclosingKeyPath(std::string_view keyPath) const;

  std::shared_ptr<MDModel> model_;
  const MDClass* modelClass_;
  MDValue::Dictionary keyPaths_;
};
