#include "app/KOVADController.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "services/S3Downloader.h"

namespace {

TEST(KOVADControllerTest, StartsADownloadOnlyForAnAddressKeyedByTheAddress) {
  std::vector<S3Downloader::Request> requests;
  std::vector<std::function<void(bool)>> pending;
  S3Downloader::setTransport([&](const S3Downloader::Request& r, std::function<void(bool)> done) {
    requests.push_back(r);
    pending.push_back(std::move(done));
  });

  KOVADController none("", "/tmp/none");
  EXPECT_TRUE(requests.empty());
  {
    KOVADController own("http://127.0.0.1:1/ad.plist", "/tmp/ad.plist");
    KOVADController::sharedADControl().prepareWithDownloaderURL("http://127.0.0.1:1/b.plist", "/tmp/b.plist");
    EXPECT_EQ(KOVADController::sharedADControl().mDestPath(), "/tmp/b.plist");
  }
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].url, "http://127.0.0.1:1/ad.plist");
  EXPECT_EQ(requests[0].destPath, "/tmp/ad.plist");
  EXPECT_EQ(requests[0].eTagKey, requests[0].url);
  EXPECT_TRUE(requests[0].enablePreCheck);
  // Reports after the delegate is gone, or failures, change nothing.
  pending[0](true);
  pending[1](false);
  S3Downloader::setTransport(nullptr);
}

}  // namespace
