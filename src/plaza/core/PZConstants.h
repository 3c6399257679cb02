#pragma once
// Names the Plaza client exports: its error domain and the codes of that
// domain used so far.

// The client's reverse-DNS domain: the domain of every error it creates and,
// followed by ":" and a name, the prefix of its exported keys.
inline constexpr const char* PZSDKDomain = "invalid.plaza.sdk";

// A load cancelled before its reply.
inline constexpr int PZErrorOperationCancelled = 1;
// A Graph API error inside a batch element or a reply body.
inline constexpr int PZErrorRequestConnectionApi = 3;
// A reply that does not hold one result per request.
inline constexpr int PZErrorProtocolMismatch = 4;
// An HTTP or Graph API error (also: no request layer to send with).
inline constexpr int PZErrorHTTPError = 5;
// A reply of an image type.
inline constexpr int PZErrorNonTextMimeTypeReturned = 6;
// A request whose body cannot be written (a key holding CR or LF); nothing
// was sent.
inline constexpr int PZErrorInvalidRequestBody = 100;
// The install publish could not or would not be sent.
inline constexpr int PZErrorAppActivitiesCode = 10;

// The scheme and host prefixes of the social network's services, for
// PZUtility::buildPlazaUrlWithPre.
inline constexpr const char* PZGraphURLPrefix = "https://graph.";
inline constexpr const char* PZGraphVideoURLPrefix = "https://graph-video.";
inline constexpr const char* PZApiURLPrefix = "https://api.";
