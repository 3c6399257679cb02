/*
 * Converts values between a JSON or stored form and the form a model property holds, using pairs
 * of callbacks wrapped in shared transformer objects. Forward calls go through transformedValue;
 * reverse calls go through the virtual reverseTransformedValue, which throws for a one-way
 * transformer. The JSON transformers hand the conversion to MDJSONAdapter, and the array one
 * applies the dictionary one to its members. Callers can also find transformers by name in a
 * process-wide table, which is filled with the URL and Boolean ones during static initialisation
 * and guarded by a mutex.
 */
#include "music_tools/model/MDValueTransformer.h"

#include <map>
#include <mutex>

#include "foundation/Exception.h"
#include "music_tools/model/MDJSONAdapter.h"

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const MDValueTransformer>, std::less<>> byName;
};

// Built on first use, so a static initialiser in another source file may register a name before
// this file's own have run. It is not deleted, so code running at process exit can still look
// names up.
Registry& transformerRegistry() {
  static Registry* r = new Registry;  // lives until the process ends
  return *r;
}

void registerPredefinedTransformers() {
  MDValueTransformer::setValueTransformerForName(
      MDValueTransformer::reversibleTransformerWithForwardBlock(
          [](const MDValue& value) -> MDValue {
            // Anything but a string gives nothing, and so does a string that MDURL::fromString
            // refuses: "a/b" has no scheme, so the property ends up holding nothing.
            if (!value.isString()) return {};
            auto url = MDURL::fromString(value.string());
            return url ? MDValue(*url) : MDValue();
          },
          [](const MDValue& value) -> MDValue { return value.isURL() ? MDValue(value.url()->absoluteString) : MDValue(); }),
      MDURLValueTransformerName);
  MDValueTransformer::setValueTransformerForName(
      MDValueTransformer::reversibleTransformerWithBlock([](const MDValue& value) -> MDValue {
        // One block serves both directions. A non-number gives nothing and is not coerced, so the
        // string "true" does not become a Boolean.
        return value.isNumber() ? MDValue(value.plain().boolValue()) : MDValue();
      }),
      MDBooleanValueTransformerName);
}

// Registered when the program starts, wherever the transformers are linked in.
const bool kPredefinedRegistered = (registerPredefinedTransformers(), true);

}  // namespace

// The result is the base class, whose reverse throws without looking at the block, so the null
// reverse block is never called.
std::shared_ptr<MDValueTransformer> MDValueTransformer::transformerWithBlock(Block block) {
  return std::make_shared<MDValueTransformer>(std::move(block), nullptr);
}

std::shared_ptr<MDValueTransformer> MDValueTransformer::reversibleTransformerWithBlock(const Block& block) {
  return reversibleTransformerWithForwardBlock(block, block);
}

std::shared_ptr<MDValueTransformer> MDValueTransformer::reversibleTransformerWithForwardBlock(Block forward,
                                                                                              Block reverse) {
  return std::make_shared<MDReversibleValueTransformer>(std::move(forward), std::move(reverse));
}

// An empty block passes the value through unchanged; calling an empty std::function would throw
// instead.
MDValue MDValueTransformer::transformedValue(const MDValue& value) const { return forward_ ? forward_(value) : value; }

MDValue MDValueTransformer::reverseTransformedValue(const MDValue&) const {
  throw plat::Exception(plat::kInternalInconsistencyException, "the transformer does not allow reverse transformation");
}

MDValue MDReversibleValueTransformer::reverseTransformedValue(const MDValue& value) const {
  return reverse_ ? reverse_(value) : value;
}

// A name already in use gets the new transformer. Code that looked the old one up earlier keeps it
// alive through its own shared pointer.
void MDValueTransformer::setValueTransformerForName(std::shared_ptr<const MDValueTransformer> transformer,
                                                    std::string name) {
  Registry& r = transformerRegistry();
  std::lock_guard lock(r.mutex);
  r.byName[std::move(name)] = std::move(transformer);
}

// Gives null for an unknown name. The shared pointer is copied while the lock is held, so a
// registration on another thread cannot release the transformer during the lookup.
std::shared_ptr<const MDValueTransformer> MDValueTransformer::valueTransformerForName(std::string_view name) {
  (void)kPredefinedRegistered;
  Registry& r = transformerRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.byName.find(name);
  return it == r.byName.end() ? nullptr : it->second;
}

std::shared_ptr<MDValueTransformer> md_invertedTransformer(std::shared_ptr<const MDValueTransformer> transformer) {
  // Checked here so that a one-way transformer fails when the inversion is set up, not at the
  // first conversion.
  if (!transformer || !transformer->allowsReverseTransformation()) {
    throw plat::Exception(plat::kInvalidArgumentException, "only a reversible transformer can be inverted");
  }
  // Both blocks hold the shared pointer, so the inverted transformer keeps its source alive.
  return MDValueTransformer::reversibleTransformerWithForwardBlock(
      [transformer](const MDValue& value) { return transformer->reverseTransformedValue(value); },
      [transformer](const MDValue& value) { return transformer->transformedValue(value); });
}

std::shared_ptr<MDValueTransformer> md_JSONDictionaryTransformerWithModelClass(const MDClass& modelClass) {
  // Only the address is kept, so the class object must outlive the transformer.
  const MDClass* cls = &modelClass;
  return MDValueTransformer::reversibleTransformerWithForwardBlock(
      [cls](const MDValue& value) -> MDValue {
        // Only nothing stops here; a null marker still goes to the adapter. The null last argument
        // means that no error details come back from it.
        if (value.isNothing()) return {};
        return MDValue(MDJSONAdapter::modelOfClass(*cls, value, nullptr));
      },
      [](const MDValue& value) -> MDValue {
        if (!value.isModel()) return {};
        return MDValue(MDJSONAdapter::JSONDictionaryFromModel(*value.model()));
      });
}

std::shared_ptr<MDValueTransformer> md_JSONArrayTransformerWithModelClass(const MDClass& modelClass) {
  std::shared_ptr<const MDValueTransformer> members = md_JSONDictionaryTransformerWithModelClass(modelClass);
  // Builds the block for one direction. The result can be shorter than the input: in reverse, a
  // model, a null marker and a string give a dictionary and a null marker, because the string
  // converts to nothing. Indexes of input and output therefore need not match.
  auto each = [](bool forward, const std::shared_ptr<const MDValueTransformer>& transformer) {
    return [forward, transformer](const MDValue& value) -> MDValue {
      if (value.isNothing()) return {};
      MDValue::Array result;
      // array() is empty for a value that is neither an array nor a set, so a null marker or a
      // string in place of the list gives an empty array, while nothing stays nothing.
      for (const MDValue& member : value.array()) {
        if (member.isNull()) {
          result.push_back(member);
          continue;
        }
        MDValue converted =
            forward ? transformer->transformedValue(member) : transformer->reverseTransformedValue(member);
        if (!converted.isNothing()) result.push_back(std::move(converted));
      }
      return MDValue(std::move(result));
    };
  };
  return MDValueTransformer::reversibleTransformerWithForwardBlock(each(true, members), each(false, members));
}

std::shared_ptr<MDValueTransformer> md_valueMappingTransformerWithDictionary(MDValueMapping dictionary,
                                                                             MDValue defaultValue,
                                                                             MDValue reverseDefaultValue) {
  // Both blocks share one immutable copy of the table.
  auto mapping = std::make_shared<const MDValueMapping>(std::move(dictionary));
  return MDValueTransformer::reversibleTransformerWithForwardBlock(
      [mapping, defaultValue](const MDValue& value) {
        // A missing value is looked up as the null marker, so one entry keyed by the marker covers
        // both cases.
        const MDValue key = value.isNothing() ? MDValue::null() : value;
        // Scans in entry order and the first equal key wins. Numbers compare by value, so the key
        // 1 also matches 1.0.
        for (const auto& [k, v] : *mapping) {
          if (k == key) return v;
        }
        return defaultValue;
      },
      [mapping, reverseDefaultValue](const MDValue& value) {
        // Nothing goes straight to the reverse default, even if an entry maps to nothing. When two
        // keys share a value, the earlier key is returned.
        if (!value.isNothing()) {
          for (const auto& [k, v] : *mapping) {
            if (value == v) return k;
          }
        }
        return reverseDefaultValue;
      });
}
