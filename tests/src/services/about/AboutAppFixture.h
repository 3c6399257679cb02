#pragma once
// The promoted-app lists and pictures a test delivers into the
// configuration folder of a home of its own, on the virtual clock, with
// the URL opener scripted: "zelvometro://" counts as installed and every
// opened address is kept.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/Home.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/RunLoop.h"
#include "foundation/URLOpener.h"
#include "graphics/GraphicsContext.h"
#include "graphics/Image.h"
#include "services/KOVApplicationFileManager.h"
#include "services/KOVFileUpdate.h"
#include "services/about/KOVAboutAppCard.h"
#include "services/about/KOVAboutAppView.h"
#include "services/about/KOVAboutAppViewController.h"
#include "sys/HostTime.h"
#include "testsupport/RunLoopWait.h"
#include "testsupport/TempDir.h"
#include "ui/UIImageView.h"
#include "ui/UIScreen.h"

namespace abouttest {

namespace fs = std::filesystem;
using plat::CGRect;
using plat::Color;
using plat::Value;
using Idiom = plat::UserInterfaceIdiom;

struct Entry {
  bool standard;
  std::string image;
  std::string product;
};

// Writes the delivered lists into the configuration folder, and the
// pictures the test names, and tells the holder as the file manager does.
// Over a fixture of the test's choice, set up first and torn down last.
template <class Base = ::testing::Test>
class AboutAppFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    plat::Clock::useVirtualTime();
    KOVAboutAppCard::setLocaleIdentifierOverride("en_US");
    // The program's "config" manager keeps its folder in this test's home.
    plat::setHomeDirectory(home.path());
    KOVApplicationFileManager::managerNamed("config")->setUp();
    dir = KOVAboutAppViewController::configDirectory();
    ASSERT_EQ(dir.rfind(home.path(), 0), 0u);
    plat::URLOpener::shared().setBackend({[this](const std::string& url) { return installed(url); },
                                          [this](const std::string& url) {
                                            opened.push_back(url);
                                            return true;
                                          }});
    Value products;
    products.set("tuner", product("https://store.example/app/id111", "zelvotuner://", 1));
    products.set("metronome", product("https://store.example/app/id222", "zelvometro://", Value("3")));
    products.set("free", product("https://store.example/app/id333", "zelvofree://", 0));
    products.set("odd", product("https://store.example/app/id444", "zelvoodd://", 22));
    writeList(KOVAboutAppViewController::kAppPptFileName, products);
  }
  void TearDown() override {
    for (const std::string& name : written) fs::remove_all(fs::path(dir) / name);
    plat::URLOpener::shared().setBackend({});
    plat::UIScreen::setUserInterfaceIdiom(Idiom::Phone);
    plat::RunLoop::main().runFor(5);
    plat::Clock::useRealTime();
    plat::setHomeDirectory({});
    KOVAboutAppCard::setLocaleIdentifierOverride(std::nullopt);
    Base::TearDown();
  }

  bool installed(const std::string& url) const { return url == "zelvometro://"; }

  static Value product(const char* link, const char* uri, Value price) {
    Value v;
    v.set("link", link);
    v.set("uri", uri);
    v.set("price", std::move(price));
    return v;
  }

  void writeList(const std::string& name, const Value& list) {
    ASSERT_TRUE(plat::writePropertyList((fs::path(dir) / name).string(), list));
    written.push_back(name);
    Value info;
    info.set("ManagerName", "config");
    info.set(KOVApplicationFileNameKey, name);
    plat::NotificationCenter::defaultCenter().post(KOVApplicationFileDidUpdateNotification, nullptr, info);
  }

  void writeApps(const std::vector<Entry>& entries) {
    Value apps;
    for (const Entry& e : entries) {
      Value v;
      v.set("standard", e.standard);
      if (!e.image.empty()) v.set("image", e.image);
      v.set("product", e.product);
      apps.append(std::move(v));
    }
    Value list;
    list.set("Apps", apps.isNull() ? Value(Value::Array{}) : apps);
    writeList(KOVAboutAppViewController::kAppListFileName, list);
  }

  // A picture of one colour with a darker frame, so that it shows in a snapshot.
  void writePicture(const std::string& name, int w, int h, Color colour) {
    const fs::path path = fs::path(dir) / name;
    fs::create_directories(path.parent_path());
    plat::Image image(w, h);
    {
      plat::GraphicsContext ctx(image);
      ctx.setFillColor(colour);
      ctx.fillRect({0, 0, double(w), double(h)});
      ctx.setFillColor(Color::white(1, 0.6));
      ctx.fillRect({double(w) / 4, double(h) / 4, double(w) / 2, double(h) / 2});
    }
    ASSERT_TRUE(image.writePNG(path.string()));
    const std::string top = fs::path(name).begin()->string();
    written.push_back(top);
  }

  // Whether the card's picture, decoded off the main thread, shows within
  // a few seconds.
  static bool pictureShown(KOVAboutAppCard& card) {
    const bool shown = testsupport::runMainLoopUntilInRealTime([&] { return !card.frImgView()->image().isNull(); });
    EXPECT_TRUE(shown) << "the card's picture to show";
    return shown;
  }
  // Whether the card's decode of its picture, shown or not, has ended.
  static bool pictureTried(KOVAboutAppCard& card) {
    const bool tried = testsupport::runMainLoopUntilInRealTime([&] { return !card.isDecodingPicture(); });
    EXPECT_TRUE(tried) << "the card's decode of its picture to end";
    return tried;
  }

  std::shared_ptr<KOVAboutAppCard> card(const std::string& image, const std::string& productKey) {
    return std::make_shared<KOVAboutAppCard>(CGRect{0, 0, 128, 128}, image, productKey, true);
  }

  std::vector<KOVAboutAppCard*> cards(KOVAboutAppView& grid) {
    std::vector<KOVAboutAppCard*> out;
    for (const auto& sub : grid.subviews()) {
      if (auto* c = dynamic_cast<KOVAboutAppCard*>(sub.get())) out.push_back(c);
    }
    return out;
  }

  testsupport::TempDir home;
  std::string dir;
  std::vector<std::string> written;
  std::vector<std::string> opened;
};

using AboutAppTest = AboutAppFixture<>;

}  // namespace abouttest
