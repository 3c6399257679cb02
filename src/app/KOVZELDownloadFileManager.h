#pragma once
// Replaces the preset list in use when the content service delivers a new
// Presets.plist. Created at start-up; lives until the process ends.

namespace plat {
struct Notification;
}

class KOVZELDownloadFileManager {
 public:
  // The one manager; creating it starts observing the file-update
  // notification.
  static KOVZELDownloadFileManager& defaultManager();

  ~KOVZELDownloadFileManager();
  KOVZELDownloadFileManager(const KOVZELDownloadFileManager&) = delete;
  KOVZELDownloadFileManager& operator=(const KOVZELDownloadFileManager&) = delete;

  // For "Presets.plist": reads Library/Caches/config/Presets.plist and, when
  // it reads, makes its "Presets" the list in use (an absent entry falls
  // back to the loaded presets). Other files, and a file that does not
  // read, change nothing. The file's name is "FileName" of the user info.
  void fileUpdated(const plat::Notification& notification);

 private:
  KOVZELDownloadFileManager();
};
