// A delivered preset file may be announced on another thread while the main
// thread reads the presets.

#include <filesystem>
#include <thread>

#include "app/KOVZELDownloadFileManager.h"
#include "app/PListUtils.h"
#include "foundation/Home.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "services/KOVFileUpdate.h"
#include "support/AppTest.h"

namespace {

class PresetsConcurrencyTest : public AppTest {};

}  // namespace

TEST_F(PresetsConcurrencyTest, ReadingPresetsWhileAnotherThreadReplacesThem) {
  // Called for its effect only: the shared manager is there before the first notice is posted.
  KOVZELDownloadFileManager::defaultManager();
  std::filesystem::create_directories(plat::cachesDirectory() + "/config");
  plat::Value preset;
  preset.set("title", "Remote");
  plat::Value file;
  file.set("Presets", plat::Value::Array{preset});
  // The file is written once, before the thread starts. The thread only announces it, so the file
  // itself does not change during the reads.
  ASSERT_TRUE(plat::writePropertyList(plat::cachesDirectory() + "/config/Presets.plist", file));

  std::thread delivery([] {
    plat::Value info;
    info.set(KOVApplicationFileNameKey, "Presets.plist");
    for (int i = 0; i < 50; ++i) {
      plat::NotificationCenter::defaultCenter().post(KOVApplicationFileDidUpdateNotification, nullptr, info);
    }
  });
  // The sizes are summed so that the reads have a result to check; one read that finds a preset is
  // enough.
  size_t seen = 0;
  for (int i = 0; i < 200; ++i) seen += PListUtils::sharedUtils().arrPresets().size();
  // After the join all 50 posts have returned, so the title below is read with no delivery under
  // way.
  delivery.join();
  EXPECT_GT(seen, 0u);
  EXPECT_EQ(PListUtils::sharedUtils().arrPresets()[0]["title"].stringValue(), "Remote");
}
