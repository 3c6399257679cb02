#pragma once
// PZGraphObject: a Graph API dictionary with reference semantics.
//
// A graph object keeps its own shallow copy of the dictionary it wraps.
// Nested dictionaries and arrays are wrapped lazily, when first read, and
// the wrapper is stored back in place of the raw value: reading a nested
// dictionary twice gives the same graph object, and changes made through it
// are seen by the parent. Values set are stored as given and wrapped when
// read.
//
// Property-style messages are answered by name (perform): a selector without
// a colon reads the key of that name; "set" + Name + ":" writes the key name
// with its first letter lower-cased (so "setURL:" writes "uRL"). Protocols
// whose required methods are all such getters and setters are answered
// without a class of their own (conformsToProtocol).
//
// Like any mutable collection, a graph object is used by one thread at a
// time; reads change it (lazy wrapping).

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plaza/core/PZGraphValue.h"
#include "plaza/core/PZProtocol.h"

class PZGraphObject {
 public:
  using Ptr = std::shared_ptr<PZGraphObject>;

  enum ImplType : int { kImplTypeNone = 0, kImplTypeGetter = 1, kImplTypeSetter = 2 };

  // The protocol every graph object conforms to.
  static const PZProtocol& graphObjectProtocol();

  static Ptr graphObject();
  // A dictionary gives a new graph object, an array a new graph object
  // array; a wrapper is returned itself and anything else unchanged.
  static PZGraphValue graphObjectWrappingObject(const PZGraphValue& object);
  // The graph object for a dictionary (or the graph object given); null for
  // anything else.
  static Ptr graphObjectWrappingDictionary(const PZGraphValue& dictionary);
  static Ptr openGraphActionForPost();
  static Ptr openGraphObjectForPost();
  // Marked for creation on posting, with an empty graph object under "data";
  // null arguments leave their keys unset.
  static Ptr openGraphObjectForPostWithType(const PZGraphValue& type, const PZGraphValue& title,
                                            const PZGraphValue& image, const PZGraphValue& url,
                                            const PZGraphValue& description);
  // True for the same object (not null), else when both have equal string ids.
  static bool isGraphObjectID(const Ptr& anObject, const Ptr& anotherObject);
  static ImplType inferredImplTypeForSelector(std::string_view selector);
  static bool isProtocolImplementationInferable(const PZProtocol& protocol, bool checkPZGraphObjectAdoption);

  explicit PZGraphObject(plat::Value::Dictionary dictionary = {});
  PZGraphObject(const PZGraphObject&) = delete;
  PZGraphObject& operator=(const PZGraphObject&) = delete;

  size_t count() const { return jsonObject_.size(); }
  bool containsKey(std::string_view key) const { return jsonObject_.find(key) != jsonObject_.end(); }
  // Null for a missing key; a dictionary or array is wrapped in place.
  PZGraphValue objectForKey(std::string_view key) { return graphObjectifyAtKey(key); }
  // Every key, in order, after wrapping every value in place.
  std::vector<std::string> keyEnumerator();
  void setObject(PZGraphValue object, std::string key);
  void removeObjectForKey(std::string_view key);
  PZGraphValue graphObjectifyAtKey(std::string_view key);
  void graphObjectifyAll();

  bool respondsToSelector(std::string_view selector) const;
  bool conformsToProtocol(const PZProtocol& protocol) const;
  // Sends a message without arguments or with one: the graph object's own
  // members by their selector names, else the inferred getter or setter.
  // Anything else raises plat::Exception (kInvalidArgumentException).
  PZGraphValue perform(std::string_view selector, const PZGraphValue& argument = {});

  // These read and write the dictionary directly, without wrapping.
  PZGraphValue objectID() const { return raw("id"); }
  void setObjectID(PZGraphValue id) { setObject(std::move(id), "id"); }
  PZGraphValue objectDescription() const { return raw("description"); }
  void setObjectDescription(PZGraphValue description) { setObject(std::move(description), "description"); }
  bool provisionedForPost() const;
  // True stores the boolean true under "pzsdk:create_object"; false removes it.
  void setProvisionedForPost(bool provisioned);

  plat::Value toValue() const;

 private:
  PZGraphValue raw(std::string_view key) const;

  std::map<std::string, PZGraphValue, std::less<>> jsonObject_;
};
