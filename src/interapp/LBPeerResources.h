#pragma once
// Pictures apps serve each other by number (LBPeerResourceHost for this
// app's own, LBPeerResourceManager for other apps') and the library's own
// pictures compiled in.

#include "interapp/LBEmbeddedImages.h"
#include "interapp/LBPeerResourceHost.h"
#include "interapp/LBPeerResourceManager.h"
