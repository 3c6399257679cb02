#pragma once
// Value transformers: a forward block and, for a reversible transformer, a
// reverse one, so that a model class can say per property how a JSON or
// stored value becomes a property value and back. A process-wide registry
// holds transformers by name; the URL and Boolean transformers are
// registered there when the program starts.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "music_tools/model/MDValue.h"

class MDClass;

inline constexpr const char* MDURLValueTransformerName = "MDURLValueTransformerName";
inline constexpr const char* MDBooleanValueTransformerName = "MDBooleanValueTransformerName";

class MDValueTransformer {
 public:
  using Block = std::function<MDValue(const MDValue&)>;

  // One-way: the forward block only.
  static std::shared_ptr<MDValueTransformer> transformerWithBlock(Block block);
  // Reversible, the same block both ways.
  static std::shared_ptr<MDValueTransformer> reversibleTransformerWithBlock(const Block& block);
  static std::shared_ptr<MDValueTransformer> reversibleTransformerWithForwardBlock(Block forward, Block reverse);

  MDValueTransformer(Block forward, Block reverse) : forward_(std::move(forward)), reverse_(std::move(reverse)) {}
  virtual ~MDValueTransformer() = default;

  virtual bool allowsReverseTransformation() const { return false; }
  MDValue transformedValue(const MDValue& value) const;
  // Throws plat::Exception (internal inconsistency) for a one-way transformer.
  virtual MDValue reverseTransformedValue(const MDValue& value) const;

  // The registry.
  static void setValueTransformerForName(std::shared_ptr<const MDValueTransformer> transformer, std::string name);
  static std::shared_ptr<const MDValueTransformer> valueTransformerForName(std::string_view name);

 protected:
  Block forward_;
  Block reverse_;
};

class MDReversibleValueTransformer : public MDValueTransformer {
 public:
  using MDValueTransformer::MDValueTransformer;
  bool allowsReverseTransformation() const override { return true; }
  MDValue reverseTransformedValue(const MDValue& value) const override;
};

// Entries in order; the null marker may be a key. Keys should map to
// different values so that the reverse is unambiguous.
using MDValueMapping = std::vector<std::pair<MDValue, MDValue>>;

// A transformer whose forward is the reverse of `transformer` (which must
// allow reverse transformation) and whose reverse is its forward.
std::shared_ptr<MDValueTransformer> md_invertedTransformer(std::shared_ptr<const MDValueTransformer> transformer);
// Between one JSON dictionary and one model of the class.
std::shared_ptr<MDValueTransformer> md_JSONDictionaryTransformerWithModelClass(const MDClass& modelClass);
// Between an array of JSON dictionaries and an array of models; null
// markers stay, members that give nothing are left out.
std::shared_ptr<MDValueTransformer> md_JSONArrayTransformerWithModelClass(const MDClass& modelClass);
std::shared_ptr<MDValueTransformer> md_valueMappingTransformerWithDictionary(MDValueMapping dictionary,
                                                                             MDValue defaultValue = {},
                                                                             MDValue reverseDefaultValue = {});
