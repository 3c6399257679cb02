#pragma once
// The library's own pictures, compiled into the program and found by file
// name: "Linkbus-Icon.png", "Bypass.png", "Pause.png", "Play.png",
// "Popover-Background.png", "Popover-Down-Arrow.png",
// "Popover-Left-Arrow.png", "Popover-Right-Arrow.png", "Port.png",
// "Record.png", "Rewind.png" and "Switch-To-App.png". Names drawn at two
// resolutions give the double one, at scale 2, when the main screen's scale
// is exactly 2.0; every other picture is at scale 1. Each is made on first
// request and kept for the life of the process. Main thread.

#include "graphics/Image.h"

// Null for any other name.
plat::Image LBEmbeddedImageNamed(const char* name);
