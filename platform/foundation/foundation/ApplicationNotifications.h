#pragma once
// What the application object posts on the default centre as the program
// becomes active, resigns and moves between foreground and background
// (object nil), once as the program is about to end, and when it is asked
// to give back memory.

namespace plat {

inline constexpr const char* UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";

inline constexpr const char* UIApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* UIApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";

inline constexpr const char* UIApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";

inline constexpr const char* UIApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";

}  // namespace plat
