#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/PropertyList.h"
#include "services/BaseUtils.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

TEST(BaseUtilsTest, LoadDictPlistInPathAnswersOnlyDictionaries) {
  const testsupport::TempDir temp;
  const fs::path dir = temp.path();
  plat::Value dict;
  dict.set("Presets", plat::Value::Array{});
  ASSERT_TRUE(plat::writePropertyList((dir / "good.plist").string(), dict));
  ASSERT_TRUE(plat::writePropertyList((dir / "array.plist").string(), plat::Value::Array{1, 2}));
  std::ofstream(dir / "damaged.plist") << "<plist><dict><key>x";

  EXPECT_EQ(BaseUtils::loadDictPlistInPath((dir / "good.plist").string()), dict);
  EXPECT_TRUE(BaseUtils::loadDictPlistInPath((dir / "array.plist").string()).isNull());
  EXPECT_TRUE(BaseUtils::loadDictPlistInPath((dir / "damaged.plist").string()).isNull());
  EXPECT_TRUE(BaseUtils::loadDictPlistInPath((dir / "missing.plist").string()).isNull());
}
