#pragma once
// Binds the services library's Plaza session to the Plaza client: the
// application id comes from the client's settings, and each session wraps
// one of the client's: opening logs in through the client (the inline login
// dialog, the only login that can finish here), and closing clears the
// client's token.
//
// It also installs what the client needs around its sessions: the Graph
// request starter (the install publish and the settings fetch go out as
// real requests), the dialogs library's app bridge (when an application id
// is configured; otherwise a stand-in that takes no URL), and a stand-in
// login dialog (its page fails to load on the next turn of the run loop).
// The services library's profile pictures are made as the dialogs library's
// profile picture view.

void bindPlazaSessions();

