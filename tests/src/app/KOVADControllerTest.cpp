/*
 * Checks that a controller makes a download record only when given an address, and that the shared
 * record, whose delegate refers to the controller weakly, can outlive it without its callbacks
 * failing.
 */
#include "app/KOVADController.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "services/S3Downloader.h"
#include "testsupport/TempDir.h"

namespace {

TEST(KOVADControllerTest, MakesAndStartsARecordOnlyForAnAddressKeyedByTheAddress) {
  testsupport::TempDir dir;
  KOVADController none("", dir / "none");
  EXPECT_EQ(none.downloader(), nullptr);

  KOVADController own("http://127.0.0.1:1/ad.plist", dir / "ad.plist");
  // Must stop the test on null, since the next line dereferences the pointer.
  ASSERT_NE(own.downloader(), nullptr);
  const S3Downloader& record = *own.downloader();
  EXPECT_EQ(record.URL(), "http://127.0.0.1:1/ad.plist");
  EXPECT_EQ(record.DestPath(), dir / "ad.plist");
  EXPECT_EQ(record.ETagKey(), record.URL());
  EXPECT_TRUE(record.EnablePrecheck());
  EXPECT_FALSE(record.delegate().expired());

  KOVADController::sharedADControl().prepareWithDownloaderURL("http://127.0.0.1:1/b.plist", dir / "b.plist");
  EXPECT_EQ(KOVADController::sharedADControl().mDestPath(), dir / "b.plist");
  ASSERT_NE(KOVADController::sharedADControl().downloader(), nullptr);
  // Started records fetch nothing.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(KOVADControllerTest, CallbacksAfterTheControllerIsGoneReachNothing) {
  // Declared outside the block so that this reference keeps the record alive once the controller
  // is destroyed.
  std::shared_ptr<S3Downloader> record;
  {
    KOVADController own("http://127.0.0.1:1/ad.plist", "/nonexistent/ad.plist");
    record = own.downloader();
    record->callSelectorCallback(record->SecCallBack(), record->delegate());
    record->callSelectorCallback(record->FailCallBack(), record->delegate());
  }
  EXPECT_TRUE(record->delegate().expired());
  // Nothing is asserted from here on: the test passes if neither route, through the expired
  // delegate or by calling the stored callback directly, crashes.
  record->callSelectorCallback(record->SecCallBack(), record->delegate());
  record->SecCallBack()(*record);
}

}  // namespace
