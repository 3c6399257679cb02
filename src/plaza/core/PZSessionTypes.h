#pragma once
// The session's enumerations, shared by the session, its token data and the
// login flows.

#include <cstdint>

// Bit 0x100 marks the closed states, bit 0x200 the open ones.
enum PZSessionState : int32_t {
  PZSessionStateCreated = 0,
  PZSessionStateCreatedTokenLoaded = 1,
  PZSessionStateCreatedOpening = 2,
  PZSessionStateClosedLoginFailed = 257,
  PZSessionStateClosed = 258,
  PZSessionStateOpen = 513,
  PZSessionStateOpenTokenExtended = 514,
};
inline constexpr int32_t PZSessionStateTerminalBit = 0x100;
inline constexpr int32_t PZSessionStateOpenBit = 0x200;

// How a token was obtained.
enum PZSessionLoginType : int32_t {
  PZSessionLoginTypeNone = 0,
  PZSessionLoginTypeSystemAccount = 1,
  PZSessionLoginTypePlazaApp = 2,
  PZSessionLoginTypeSafari = 3,
  PZSessionLoginTypeLoginDialog = 4,
  PZSessionLoginTypeTestUser = 5,
};

enum PZSessionDefaultAudience : int32_t {
  PZSessionDefaultAudienceNone = 0,
  PZSessionDefaultAudienceJustMe = 10,
  PZSessionDefaultAudienceFriends = 20,
  PZSessionDefaultAudienceEveryone = 30,
};

enum PZSessionLoginBehavior : int32_t {
  PZSessionLoginBehaviorAppSwitchWithDialogFallback = 0,
  PZSessionLoginBehaviorAppSwitchOnly = 1,
  PZSessionLoginBehaviorDialogOnly = 2,
  PZSessionLoginBehaviorSystemAccountFirst = 3,
  PZSessionLoginBehaviorSafariOnly = 4,
};
