#pragma once
// Binds the services library's Plaza session to the Plaza client: the
// application id comes from the client's settings, and each session wraps
// one of the client's. The client cannot log in yet, so opening reports a
// failed login at once; closing clears the client's token.

void bindPlazaSessions();

