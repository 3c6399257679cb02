/*
 * Finds the identifier for this process by weighing the local record in the user defaults against
 * the copies in the shared slots. A local identifier wins over the slots; without one, the
 * identifier held by the most slots is adopted, and only if there is none is a fresh one
 * generated. The result is then written to a free slot where the rules allow, saved locally and
 * cached. One mutex covers the cache and the whole computation, and because it is not recursive,
 * nothing that runs under it may call value() again.
 */
#include "analytics/orivo/OrivoAgentStickyUDID.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/Format.h"
#include "foundation/KeyedArchive.h"
#include "foundation/UserDefaults.h"
#include "analytics/internal/orivo/ORANLog.h"
#include "sys/HostTime.h"
#include "sys/Md5.h"
#include "sys/Random.h"
#include "sys/SlotStore.h"
#include "sys/Uuid.h"

namespace {

// The same text serves twice: kRecordKey names the entry in the user defaults, kIdentifierKey the
// field inside that dictionary.
constexpr const char* kRecordKey = "StickyUDID";
constexpr const char* kIdentifierKey = "StickyUDID";
constexpr const char* kAppUIDKey = "StickyUDID_appUID";
constexpr const char* kCreatedKey = "StickyUDID_createdTS";
constexpr const char* kSlotKey = "StickyUDID_slot";
constexpr const char* kOptOutKey = "StickyUDID_optOutTS";
// The key of the dictionary inside a slot's archive.
constexpr const char* kArchiveRootKey = "root";

// Guards the cached value: the main thread and the client's queues read it.
std::mutex gMutex;
std::optional<std::string> gCached;  // guarded by gMutex

plat::Value::Date now() {
  const auto since1970 = std::chrono::duration<double>(plat::calendarTimeSeconds());
  return plat::Value::Date(std::chrono::duration_cast<plat::Value::Date::duration>(since1970));
}

void report(plat::Error* error, int64_t code, std::string description) {
  if (error == nullptr) return;
  *error = plat::Error(kOrivoStickyUDIDDomain, code, plat::Value::Dictionary{{"description", std::move(description)}});
}

std::string slotName(int slot) { return kOrivoStickyUDIDSlotPrefix + std::to_string(slot); }

}  // namespace

std::string OrivoAgentStickyUDID::value() { return valueWithError(nullptr); }

std::string OrivoAgentStickyUDID::valueWithError(plat::Error* error) {
  // Held through the whole scan, so threads that ask at the same time wait for the first one and
  // then take its cached result.
  std::lock_guard lock(gMutex);
  if (gCached) {
    report(error, 0, "StickyUDID in cache from first call");
    return *gCached;
  }
  plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
  std::string appUID = defaults.stringForKey(kAppUIDKey);
  if (appUID.empty()) appUID = plat::makeUUIDString();

  plat::Value record = defaults.dictionaryForKey(kRecordKey);  // null unless a dictionary
  // Kept apart from the identifier test below: a dictionary without an identifier is completed,
  // not replaced, so its other fields survive.
  const bool haveRecord = record.isDictionary();
  std::string identifier = record[kIdentifierKey].stringValue();
  std::string ownSlot = record[kSlotKey].stringValue();
  const plat::Value* optOutDate = record.find(kOptOutKey);
  plat::Value::Date optedOutAt = optOutDate != nullptr ? optOutDate->dateValue() : plat::Value::Date{};
  bool optedOut = optOutDate != nullptr;

  std::string reason;
  // Without a store, the scan and the slot write are both skipped, and the value rests on the
  // local record or a fresh identifier.
  std::unique_ptr<plat::SlotStore> store = plat::SlotStore::open(plat::SlotStore::defaultDirectory(), &reason);
  if (!store) ORANSystemLog("StickyUDID: no shared slots (%s)", reason.c_str());

  std::optional<std::string> firstFree;
  std::map<std::string, int> counts;
  for (int slot = 0; store && slot < kSlotCount; ++slot) {
    const std::string name = slotName(slot);
    // A slot without a file, or holding anything unreadable, is free.
    const plat::Value dict = getDictFromPasteboard(*store, name);
    const std::string held = dict[kIdentifierKey].stringValue();
    if (held.empty()) {
      if (!firstFree) firstFree = name;
    } else {
      ++counts[held];
    }
    if (const plat::Value* slotApp = dict.find(kAppUIDKey); slotApp != nullptr && slotApp->stringValue() == appUID) {
      ownSlot = name;
      if (optedOut) {
        const plat::Value* slotOptOut = dict.find(kOptOutKey);
        optedOut = slotOptOut != nullptr;
        if (slotOptOut != nullptr) optedOutAt = slotOptOut->dateValue();
      }
    }
  }

  // Highest count; among equal counts the greatest identifier (the map
  // walks them in ascending order and a later equal count replaces).
  std::optional<std::string> mostFrequent;
  int highest = 0;
  for (const auto& [held, count] : counts) {
    // With counts aa 2, bb 2 and cc 1, aa sets highest to 2, bb replaces it as an equal, and cc
    // falls short, so bb is chosen. With no counts, mostFrequent stays empty.
    if (count >= highest) {
      highest = count;
      mostFrequent = held;
    }
  }

  bool compromised = false;
  bool save = false;
  if (!identifier.empty()) {
    // The local identifier is still the one returned; a differing majority only changes the
    // reported code. If the slots hold A, A and B and the local record holds B, the result is B
    // with code 2.
    compromised = mostFrequent && *mostFrequent != identifier;
  } else {
    identifier = mostFrequent ? *mostFrequent : generateFreshStickyUDID();
    if (!haveRecord) record = plat::Value::Dictionary{{kAppUIDKey, appUID}, {kCreatedKey, now()}};
    record.set(kIdentifierKey, identifier);
    save = true;
  }

  // A program without a slot takes the first free one. One that has a slot writes again only if
  // that very slot is the first free one, for example after its content was lost; this keeps a
  // program from filling several slots.
  if (store && firstFree && (ownSlot.empty() || ownSlot == *firstFree)) {
    record.set(kSlotKey, *firstFree);
    save = true;
    if (!setDict(record, *store, *firstFree)) ORANSystemLog("StickyUDID: cannot write %s", firstFree->c_str());
  }
  store.reset();  // the last shared write is done
  if (save) defaults.setObject(record, kRecordKey);

  if (optedOut) {
    report(error, 1,
           "Application with unique id " + appUID + " is opted-out from StickyUDID as of " + plat::dateDescription(optedOutAt));
    // The zeros replace only the returned and cached value. The record was saved above with the
    // real identifier, which can be returned again once the opt-out is removed.
    identifier = std::string(40, '0');
  } else if (compromised) {
    report(error, 2,
           "Found a discrepancy between stored StickyUDID (reliable) and redundant copies; one of the apps on the "
           "device is most likely corrupting the StickyUDID protocol");
  } else {
    report(error, 0, "StickyUDID succesfully retrieved");
  }
  gCached = identifier;
  return identifier;
}

void OrivoAgentStickyUDID::setOptOut(bool optOut) {
  // Must come before the lock, because value() takes the same mutex.
  value();  // makes sure the local record exists
  std::lock_guard lock(gMutex);
  plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
  plat::Value record = defaults.dictionaryForKey(kRecordKey);
  if (!record.isDictionary()) record = plat::Value::Dictionary{};
  if (optOut) {
    record.set(kOptOutKey, now());
  } else {
    record.remove(kOptOutKey);
  }
  defaults.setObject(record, kRecordKey);
  // Cleared under the same lock as the save, so no reader can take the old value once this call
  // has returned.
  gCached.reset();
}

std::string OrivoAgentStickyUDID::generateFreshStickyUDID() {
  // The digest of a fresh UUID, then 32 random bits.
  uint32_t suffix = 0;
  plat::randomBytes(&suffix, sizeof suffix);
  // Eight digits and the terminator. The zero padding keeps the length fixed: 0x1a2b becomes
  // 00001a2b, and with the 32 characters of the MD5 digest that makes 40.
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(suffix));
  return plat::md5Hex(plat::makeUUIDString(), /*upperCase=*/false) + text;
}

plat::Value OrivoAgentStickyUDID::getDictFromPasteboard(const plat::SlotStore& store, const std::string& slot) {
  const std::optional<std::string> bytes = store.read(slot);
  if (!bytes) return plat::Value::Dictionary{};
  // Slots come from other programs: plain values only.
  const auto archive = plat::KeyedUnarchiver::create(*bytes, plat::KeyedUnarchiver::Mode::ValuesOnly);
  if (!archive) return plat::Value::Dictionary{};
  std::optional<plat::Value> dict = archive->decodeValue(kArchiveRootKey);
  if (!dict || !dict->isDictionary()) return plat::Value::Dictionary{};
  return *dict;
}

bool OrivoAgentStickyUDID::setDict(const plat::Value& dictionary, plat::SlotStore& store, const std::string& slot) {
  plat::KeyedArchiver archiver;
  // getDictFromPasteboard looks under the same root key; a dictionary stored under another would
  // read as a free slot.
  archiver.encodeValue(kArchiveRootKey, dictionary);
  return store.write(slot, archiver.finishEncoding());
}

void OrivoAgentStickyUDID::resetCacheForTesting() {
  std::lock_guard lock(gMutex);
  gCached.reset();
}
