#pragma once
// A fresh device for the StickyUDID: an application home and a shared slot
// directory in a temporary directory, the user defaults reloaded from it
// and the cached value forgotten.

#include <gtest/gtest.h>

#include <string>

#include "foundation/Value.h"
#include "testsupport/TempDir.h"

namespace oriotest {

class StickyUDIDFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string slotsDirectory() const { return dir_ / "slots"; }
  std::string slotName(int slot) const;
  void writeSlot(int slot, const plat::Value& dictionary);
  void writeSlotBytes(int slot, std::string_view bytes);
  // The slot's dictionary; empty when the slot is free.
  plat::Value readSlot(int slot) const;
  // The local record in this program's user defaults.
  plat::Value localRecord() const;

  testsupport::TempDir dir_;
};

}  // namespace oriotest
