#include "foundation/URLOpener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "testsupport/TempDir.h"

namespace {

// The live opener runs xdg-mime and xdg-open from PATH; here PATH holds
// stand-ins that log their arguments, so nothing reaches a desktop.
class URLOpenerLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    const std::string log = dir_ / "log";
    writeScript("xdg-mime", "echo \"mime $*\" >> '" + log + "'\n" +
                                "if [ \"$3\" = x-scheme-handler/zelvo ]; then echo zelvo.desktop; fi\n");
    writeScript("xdg-open", "echo \"open $*\" >> '" + log + "'\n" + "case \"$1\" in refused:*) exit 4;; esac\n");
    setenv("PATH", (dir_.path() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { setenv("PATH", savedPath_.c_str(), 1); }

  void writeScript(const std::string& name, const std::string& body) {
    testsupport::writeFile(dir_ / name, "#!/bin/sh\n" + body);
    chmod((dir_ / name).c_str(), 0755);
  }
  std::string log() const { return testsupport::readFile(dir_ / "log"); }

  testsupport::TempDir dir_;
  std::string savedPath_;
};

TEST_F(URLOpenerLiveTest, AsksForTheSchemesHandlerAndOpensWithoutAShell) {
  plat::URLOpener& opener = plat::URLOpener::shared();
  EXPECT_TRUE(opener.canOpenURL("Zelvo://item?a=1&b=$(x)"));
  EXPECT_FALSE(opener.canOpenURL("other://item"));
  EXPECT_FALSE(opener.canOpenURL("no scheme here"));
  EXPECT_TRUE(opener.openURL("zelvo://item?a=1&b=$(x)"));
  EXPECT_FALSE(opener.openURL("refused://item"));
  EXPECT_EQ(log(),
            "mime query default x-scheme-handler/zelvo\n"
            "mime query default x-scheme-handler/other\n"
            "open zelvo://item?a=1&b=$(x)\n"
            "open refused://item\n");
}

TEST_F(URLOpenerLiveTest, AScriptedBackendReplacesTheLiveOneUntilCleared) {
  plat::URLOpener& opener = plat::URLOpener::shared();
  std::vector<std::string> opened;
  opener.setBackend({[](const std::string&) { return true; },
                     [&opened](const std::string& url) {
                       opened.push_back(url);
                       return true;
                     }});
  EXPECT_TRUE(opener.canOpenURL("other://item"));
  EXPECT_TRUE(opener.openURL("other://item"));
  opener.setBackend({});
  EXPECT_FALSE(opener.canOpenURL("other://item"));
  EXPECT_EQ(opened, std::vector<std::string>{"other://item"});
  EXPECT_EQ(log(), "mime query default x-scheme-handler/other\n");
}

}  // namespace
