#pragma once
// Watches for the share-text file the content service delivers
// ("ShareTxt.plist" in the configuration cache) and copies its texts into
// the settings hub: "tweet", "weibo", "weiboUlk" and "tweetUlk" become
// Twitt, Weibo, WeiboUlk and TwittUlk, in that order. A missing key clears
// its text; an unreadable file clears all four. One shared watcher, made on
// first use and kept for the process. Main thread only.

class KOVShareTxtDownloader {
 public:
  static constexpr const char* kFileName = "ShareTxt.plist";

  static KOVShareTxtDownloader& sharedDownloader();
  // Reads the delivered file into the hub.
  void fileUpdated();

 private:
  KOVShareTxtDownloader();
};
