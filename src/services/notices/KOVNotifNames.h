#pragma once
// Names the pushed notices use: stored files, package keys, user-defaults
// keys and analytics events.

// The delivered package in the configuration cache, and its root key.
inline constexpr const char* kKOVNotifPackageName = "notif.kovpkg";
inline constexpr const char* kKOVNotifRootKey = "mkey";

// User defaults. The first switches notices off (the program never writes
// it); the second says the current package's turn has been used.
inline constexpr const char* kDoNotUpdateNotifKey = "kDoNotUpdateNotifKey";
inline constexpr const char* kKOVNotifShowedKey = "showed";

// Analytics events.
inline constexpr const char* kKOVNotifEventShow = "NotifView_Show";
inline constexpr const char* kKOVNotifEventClickURL = "NotifAD_Click_URL";
inline constexpr const char* kKOVNotifEventClickEmail = "NotifAD_Click_Email";

// Region actions.
inline constexpr const char* kKOVNotifActionExit = "exit";
inline constexpr const char* kKOVNotifActionEmail = "email";
inline constexpr const char* kKOVNotifActionURL = "url";
