#pragma once
// Names the Plaza client exports: its error domain and the codes of that
// domain used so far.

// The client's reverse-DNS domain: the domain of every error it creates and,
// followed by ":" and a name, the prefix of its exported keys.
inline constexpr const char* PZSDKDomain = "invalid.plaza.sdk";

// An HTTP or Graph API error (also: no request layer to send with).
inline constexpr int PZErrorHTTPError = 5;
// The install publish could not or would not be sent.
inline constexpr int PZErrorAppActivitiesCode = 10;
