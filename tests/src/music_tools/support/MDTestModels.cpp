/*
 * Builds the class records through which the model-mapping tests reach a base model, two levels
 * derived from it and one separate model. Each staticClass() fills its MDClass in a lambda that
 * runs once, in the initialiser of a function-local static, and later calls return the same
 * record. A derived record takes its parent's staticClass(), so asking for the deepest one adds
 * the chain parents first. The hand-written getters and setters downcast unchecked and need a
 * model of the class that lists them.
 */
#include "MDTestModels.h"

const MDClass& MDTestBase::staticClass() {
  static const MDClass& cls = MDClass::add([] {
    MDClass c("MDTestBase", &MDModel::staticClass(), [] { return std::make_shared<MDTestBase>(); });
    MDProperty name = MDProperties::object("name", "T@\"String\",C,N,V_name", &MDTestBase::name);
    // The refusal is the false returned; domain and code are filled in only when the caller passed
    // somewhere to put them.
    name.validate = [](const MDModel&, MDValue& value, plat::Error* error) {
      if (value.string() != "invalid") return true;
      if (error) *error = plat::Error("MDTestDomain", 42);
      return false;
    };
    MDProperty count = MDProperties::number("count", "Tq,N,V_count", &MDTestBase::count);
    // Validation can also repair: -3 is replaced by 0 through the reference and accepted, while a
    // value that is no number passes unchanged.
    count.validate = [](const MDModel&, MDValue& value, plat::Error*) {
      if (value.isNumber() && value.plain().integerValue() < 0) value = MDValue(0);
      return true;
    };
    // computed has no setter and is built from name at each read, so "a" gives "n=a". peer reads
    // as an empty pointer once the other model is gone.
    c.properties = {
        name,
        count,
        {"stored", "T@\"String\",R,N,V_stored", [](const MDModel& m) { return static_cast<const MDTestBase&>(m).stored; },
         [](MDModel& m, const MDValue& v) { static_cast<MDTestBase&>(m).stored = v; }, nullptr},
        {"computed", "T@\"String\",R,N",
         [](const MDModel& m) { return MDValue("n=" + static_cast<const MDTestBase&>(m).name.string()); }, nullptr,
         nullptr},
        {"peer", "T@\"MDTestBase\",W,N,V_peer",
         [](const MDModel& m) { return MDValue(static_cast<const MDTestBase&>(m).peer.lock()); },
         [](MDModel& m, const MDValue& v) { static_cast<MDTestBase&>(m).peer = v.model(); }, nullptr},
    };
    // Merging a count of 3 into 2 leaves 5, which a plain copy of the property would not give. A
    // null source changes nothing.
    c.hooks["mergeCountFromModel:"] = MDClass::MergeHook([](MDModel& m, const MDModel* other) {
      if (other) static_cast<MDTestBase&>(m).count += static_cast<const MDTestBase*>(other)->count;
    });
    c.supportsSecureCoding = true;
    return c;
  }());
  return cls;
}
MD_REGISTER_MODEL_CLASS(MDTestBase)

const MDClass& MDTestSub::staticClass() {
  static const MDClass& cls = MDClass::add([] {
    MDClass c("MDTestSub", &MDTestBase::staticClass(), [] { return std::make_shared<MDTestSub>(); });
    c.properties = {MDProperties::object("homepage", "T@\"URL\",&,N,V_homepage", &MDTestSub::homepage),
                    MDProperties::object("items", "T@\"Array\",C,N,V_items", &MDTestSub::items)};
    c.modelVersion = 1;
    // Starts from the defaults so that other keys keep their classes; only the entry for items is
    // replaced, to name what its elements may be.
    c.allowedSecureCodingClassesOverride = [](const MDClass& cls) {
      auto allowed = cls.defaultAllowedSecureCodingClasses();
      allowed["items"] = {"Array", "String", "Number", "MDTestBase"};
      return allowed;
    };
    return c;
  }());
  return cls;
}
MD_REGISTER_MODEL_CLASS(MDTestSub)

const MDClass& MDTestSubSub::staticClass() {
  static const MDClass& cls = MDClass::add([] {
    MDClass c("MDTestSubSub", &MDTestSub::staticClass(), [] { return std::make_shared<MDTestSubSub>(); });
    c.properties = {MDProperties::number("level", "Td,N,V_level", &MDTestSubSub::level)};
    return c;
  }());
  return cls;
}
MD_REGISTER_MODEL_CLASS(MDTestSubSub)

const MDClass& MDTestBare::staticClass() {
  static const MDClass& cls = MDClass::add([] {
    MDClass c("MDTestBare", &MDModel::staticClass(), [] { return std::make_shared<MDTestBare>(); });
    c.properties = {MDProperties::object("thing", "T@,&,N,V_thing", &MDTestBare::thing)};
    c.supportsSecureCoding = true;
    return c;
  }());
  return cls;
}
MD_REGISTER_MODEL_CLASS(MDTestBare)
