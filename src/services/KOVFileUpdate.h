#pragma once
// The notification posted once for every configuration file that the
// content service delivered into Library/Caches/config/. Its payload is a
// dictionary {"ManagerName": the file manager's name, "FileName": the stored
// file's name}.

inline constexpr const char* KOVApplicationFileDidUpdateNotification =
    "com.quorvel.applicationFileDidUpdateNotification";
inline constexpr const char* KOVApplicationFileNameKey = "FileName";
