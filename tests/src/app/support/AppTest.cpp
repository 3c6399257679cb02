#include "AppTest.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "KOVSettings.h"
#include "PListUtils.h"
#include "foundation/Bundle.h"
#include "foundation/Home.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"

namespace fs = std::filesystem;

void AppTest::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "zelvo-app-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  home_ = fs::path(pattern) / "home";
  bundle_ = fs::path(pattern) / "bundle";
  fs::create_directories(home_);
  fs::create_directories(bundle_);
  for (const auto& entry : fs::directory_iterator(ZELVO_RESOURCES_DIR)) {
    if (entry.path().extension() == ".plist") fs::copy_file(entry.path(), bundle_ / entry.path().filename());
  }
  plat::setHomeDirectory(home_.string());
  plat::Bundle::setMainBundlePath(bundle_.string());
  plat::UserDefaults::resetStandardUserDefaults();
  KOVSettings::defaultSettings().setUpdateAwayls(true);
  KOVSettings::defaultSettings().setTunerReadings(nullptr);
  reload();
}

void AppTest::TearDown() {
  std::error_code ec;
  fs::remove_all(home_.parent_path(), ec);
  plat::Bundle::setMainBundlePath("");
}

void AppTest::setBundleTable(const std::string& name, const plat::Value& table) {
  ASSERT_TRUE(plat::writePropertyList((bundle_ / (name + ".plist")).string(), table));
}

void AppTest::reload() { PListUtils::sharedUtils().loadPList(); }

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}
