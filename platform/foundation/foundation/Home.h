#pragma once
// The application's home: one root directory holding Documents,
// Library/Caches and Library/Preferences.
//
// The root is $ZELVO_HOME when set, else $XDG_DATA_HOME/zelvo, else
// ~/.local/share/zelvo. Tests point it at a temporary directory with
// setHomeDirectory(). Directories are created when first asked for; a
// failure to create one is logged (once for each reason, however often the
// directories are asked for) and the path is answered all the same, so the
// write that follows reports the error where it happens.

#include <string>

namespace plat {

// The root (not created).
std::string homeDirectory();
// Replaces the root for the rest of the process (or until called again).
// An empty path returns to the default root.
void setHomeDirectory(std::string root);

// <root>/Documents, <root>/Library/Caches, <root>/Library/Preferences,
// created when missing.
std::string documentsDirectory();
std::string cachesDirectory();
std::string preferencesDirectory();
// <root>/tmp, created when missing: files that live only while they are in
// use (downloads in progress).
std::string temporaryDirectory();

}  // namespace plat
