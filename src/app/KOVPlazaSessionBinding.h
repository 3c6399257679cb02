#pragma once
// Binds the services library's Plaza session to the Plaza client: the
// application id comes from the client's settings, and each session wraps
// one of the client's. The client cannot log in yet, so opening reports a
// failed login at once; closing clears the client's token.
//
// It also installs what the client needs around its sessions: the Graph
// request starter (the install publish and the settings fetch go out as
// real requests), the dialogs library's app bridge (when an application id
// is configured; otherwise a stand-in that takes no URL), and a stand-in
// login dialog (its page fails to load on the next turn of the run loop).

void bindPlazaSessions();

