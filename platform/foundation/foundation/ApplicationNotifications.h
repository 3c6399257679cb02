#pragma once
// What the application object posts on the default centre as the program
// becomes active, resigns and moves between foreground and background
// (object nil), and once as the program is about to end.

namespace plat {

inline constexpr const char* UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";

inline constexpr const char* UIApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* UIApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";

inline constexpr const char* UIApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";

}  // namespace plat
