/*
 * Stores bytes, texts and archived values as generic-password keychain items under one service
 * name. The typed reads go through dataForKey() and the typed writes through setData(), so the
 * keychain status is judged in one place for each direction. Failures come back as nullopt or
 * false; removeObjectForKey() reports nothing.
 */
#include "analytics/zephra/ZephraKeychainWrapper.h"

#include "foundation/Bundle.h"
#include "net/Keychain.h"
#include "analytics/zephra/ZephraUtil.h"

std::unique_ptr<ZephraKeychainWrapper> ZephraKeychainWrapper::create(std::string_view identifier) {
  if (identifier.empty()) return nullptr;
  const std::string bundle = plat::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleIdentifier").stringValue();
  // The parts are joined with no separator: "demo.app" and "x.agent" give "demo.appx.agent".
  // Joining them differently would put items already stored out of reach.
  return std::unique_ptr<ZephraKeychainWrapper>(new ZephraKeychainWrapper(bundle + std::string(identifier)));
}

std::optional<ZephraKeychainWrapper::Data> ZephraKeychainWrapper::dataForKey(std::string_view key) const {
  Data data;
  // Any status other than success reads as absent, so a caller cannot tell a missing item from a
  // failed lookup.
  if (plat::keychainFindGenericPassword(identifier_, key, &data) != plat::kKeychainSuccess) return std::nullopt;
  return data;
}

std::optional<std::string> ZephraKeychainWrapper::stringForKey(std::string_view key) const {
  const auto data = dataForKey(key);
  if (!data) return std::nullopt;
  return std::string(data->begin(), data->end());
}

std::optional<plat::Value> ZephraKeychainWrapper::objectForKey(std::string_view key) const {
  const auto data = dataForKey(key);
  if (!data) return std::nullopt;
  plat::Error error;
  auto object = ZephraUtil::unarchiveRootObject(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), &error);
  // A damaged item must not take its readers down (the opt-out check runs
  // at every start); it counts as absent.
  if (!object) ZephraUtil::handleException(error);
  return object;
}

bool ZephraKeychainWrapper::setData(const Data& data, std::string_view key) {
  if (key.empty()) return false;
  const int32_t status = plat::keychainAddGenericPassword(identifier_, key, data);
  // Adding is tried first, and only a duplicate turns into an update; other failures give false.
  if (status == plat::kKeychainDuplicateItem) return updateValueData(data, key);
  return status == plat::kKeychainSuccess;
}

bool ZephraKeychainWrapper::setString(std::string_view text, std::string_view key) {
  return setData(Data(text.begin(), text.end()), key);
}

bool ZephraKeychainWrapper::setObject(const plat::Value& object, std::string_view key) {
  // Checked here as well as in setData(), so that nothing is archived for a key that would be
  // refused.
  if (key.empty()) return false;
  const std::string bytes = ZephraUtil::archiveRootObject(object);
  return setData(Data(bytes.begin(), bytes.end()), key);
}

bool ZephraKeychainWrapper::updateValueData(const Data& data, std::string_view key) {
  return plat::keychainUpdateGenericPassword(identifier_, key, data) == plat::kKeychainSuccess;
}

void ZephraKeychainWrapper::removeObjectForKey(std::string_view key) {
  plat::keychainDeleteGenericPassword(identifier_, key);
}
