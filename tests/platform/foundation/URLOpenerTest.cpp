#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "foundation/URLOpener.h"
#include "testsupport/TempDir.h"

namespace plat {
namespace {

TEST(URLOpenerTest, SchemesAreReadOnlyWhenWellFormed) {
  const struct {
    const char* url;
    const char* scheme;
  } cases[] = {
      {"https://quorvel.example/news", "https"},
      {"MailTo:help@quorvel.example", "mailto"},
      {"x-tuner+1.0://open", "x-tuner+1.0"},
      {"--help", ""},
      {"-x:y", ""},
      {"no scheme", ""},
      {":empty", ""},
      {"1abc://x", ""},
      {"a b://x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(urlScheme(c.url), c.scheme) << c.url;
}

// The desktop's helpers, replaced by scripts on PATH: xdg-mime knows one
// scheme, xdg-open records what it was given.
struct DesktopOpenerTest : ::testing::Test {
  void SetUp() override {
    oldPath = std::getenv("PATH");
    script("xdg-mime", "#!/bin/sh\n[ \"$3\" = x-scheme-handler/othertuner ] && echo othertuner.desktop\nexit 0\n");
    script("xdg-open", "#!/bin/sh\nprintf '%s' \"$*\" >> '" + dir / "opened" + "'\n[ \"$1\" != bad:x ]\n");
    setenv("PATH", (dir.path() + ":" + oldPath).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }
  void script(const std::string& name, const std::string& text) {
    testsupport::writeFile(dir / name, text);
    chmod((dir / name).c_str(), 0755);
  }
  std::string opened() const {
    struct stat st;
    return stat((dir / "opened").c_str(), &st) == 0 ? testsupport::readFile(dir / "opened") : std::string();
  }

  testsupport::TempDir dir;
  std::string oldPath;
  DesktopURLOpener opener;
};

TEST_F(DesktopOpenerTest, AsksTheDesktopAndHandsOverWellFormedURLsOnly) {
  EXPECT_TRUE(opener.canOpenURL("othertuner://open?x=1"));
  EXPECT_FALSE(opener.canOpenURL("unknown://open"));
  EXPECT_FALSE(opener.canOpenURL("no scheme"));

  EXPECT_TRUE(opener.openURL("https://quorvel.example/a b"));
  EXPECT_EQ(opened(), "https://quorvel.example/a b");
  EXPECT_FALSE(opener.openURL("bad:x"));  // the helper failed
  EXPECT_FALSE(opener.openURL("--version"));
  EXPECT_EQ(opened(), "https://quorvel.example/a bbad:x");
}

TEST(URLOpenerTest, AnInstalledOpenerStandsInForTheDesktop) {
  ScriptedURLOpener scripted;
  scripted.openableSchemes = {"othertuner"};
  URLOpener::install(&scripted);
  EXPECT_TRUE(URLOpener::current().canOpenURL("othertuner://x"));
  EXPECT_FALSE(URLOpener::current().openURL("https://quorvel.example"));
  EXPECT_EQ(scripted.opened, std::vector<std::string>{"https://quorvel.example"});
  URLOpener::install(nullptr);
  EXPECT_NE(&URLOpener::current(), &scripted);
}

}  // namespace
}  // namespace plat
