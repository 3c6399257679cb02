/*
 * Points the home and the shared slots at a temporary directory for each test, and lets tests
 * write and read slots and the local record directly. Cached state is dropped on both sides of a
 * test, so no identifier carries over.
 */
#include "StickyUDIDFixture.h"

#include "foundation/Home.h"
#include "foundation/UserDefaults.h"
#include "analytics/orivo/OrivoAgentStickyUDID.h"
#include "sys/SlotStore.h"

namespace oriotest {

void StickyUDIDFixture::SetUp() {
  plat::setHomeDirectory(dir_ / "home");
  plat::UserDefaults::resetStandardUserDefaults();
  plat::SlotStore::setDefaultDirectory(slotsDirectory());
  OrivoAgentStickyUDID::resetCacheForTesting();
}

void StickyUDIDFixture::TearDown() {
  OrivoAgentStickyUDID::resetCacheForTesting();
  plat::SlotStore::setDefaultDirectory("");
  plat::setHomeDirectory("");
  plat::UserDefaults::resetStandardUserDefaults();
}

std::string StickyUDIDFixture::slotName(int slot) const { return kOrivoStickyUDIDSlotPrefix + std::to_string(slot); }

void StickyUDIDFixture::writeSlot(int slot, const plat::Value& dictionary) {
  auto store = plat::SlotStore::open(slotsDirectory());
  ASSERT_TRUE(store);
  // A failed ASSERT leaves only this helper, and the test itself goes on.
  ASSERT_TRUE(OrivoAgentStickyUDID::setDict(dictionary, *store, slotName(slot)));
}

// Goes around setDict, so a slot can hold bytes that are no valid dictionary.
void StickyUDIDFixture::writeSlotBytes(int slot, std::string_view bytes) {
  auto store = plat::SlotStore::open(slotsDirectory());
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->write(slotName(slot), bytes));
}

plat::Value StickyUDIDFixture::readSlot(int slot) const {
  auto store = plat::SlotStore::open(slotsDirectory());
  // A store that cannot be opened reads like a free slot.
  if (!store) return plat::Value::Dictionary{};
  return OrivoAgentStickyUDID::getDictFromPasteboard(*store, slotName(slot));
}

plat::Value StickyUDIDFixture::localRecord() const {
  return plat::UserDefaults::standardUserDefaults().objectForKey("StickyUDID");
}

}  // namespace oriotest
