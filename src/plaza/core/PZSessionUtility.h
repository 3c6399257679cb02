#pragma once
// PZSessionUtility: the session's pure functions: login replies and the
// client state they carry back, state names, expiration dates of replies,
// the permission checks made before a login, permissions responses, and
// the login behaviour that renews a token of each login type.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"
#include "plaza/core/PZSessionTypes.h"
#include "plaza/core/PZUtility.h"

// The member that marks a login's client state: the SDK domain followed by
// "_client_state".
inline constexpr const char* PZSessionClientStateMarker = "invalid.plaza.sdk_client_state";

class PZSessionUtility {
 public:
  using Params = PZUtility::Params;
  using OptionalString = std::optional<std::string>;
  using Permissions = std::vector<std::string>;

  PZSessionUtility() = delete;

  // A login reply with a client state whose "is_open_session" is true.
  static bool isOpenSessionResponseURL(std::string_view url);
  // The parameters of the reply's query and fragment; none unless the URL
  // starts with the app's base ("pz" + id + suffix + "://authorize") or,
  // without an application id, its host is "authorize".
  static std::optional<Params> queryParamsFromLoginURL(std::string_view url, const OptionalString& appID,
                                                       const OptionalString& urlSchemeSuffix);
  // The "state" parameter decoded as JSON when it is an object with the
  // marker member.
  static std::optional<plat::Value> clientStateFromQueryParams(const Params& params);
  static std::string sessionStateDescription(int32_t state);
  // "e2e": {"init": now in milliseconds} as JSON text.
  static void addWebLoginStartTimeToParams(Params& params);
  // From "expires_in" (seconds from now), else "expires" (Unix time), else
  // the distant future.
  static plat::Value::Date expirationDateFromResponseParams(const Params& params);
  static bool areRequiredPermissions(const std::optional<Permissions>& required,
                                     const std::optional<Permissions>& available);
  // Raises PZInvalidOperationException for a publish request without an
  // audience and for a read request holding publish permissions; checks
  // nothing for an empty list or when the system account is not allowed.
  static void validateRequestForPermissions(const Permissions& permissions, PZSessionDefaultAudience defaultAudience,
                                            bool allowSystemAccount, bool isRead);
  // Fills the lists from a decoded "me/permissions" response in either
  // form; members of the wrong type count as absent.
  static void extractPermissionsFromResponse(const plat::Value& response, Permissions& allPermissions,
                                             Permissions& grantedPermissions);
  static bool logIfFoundUnexpectedPermissions(const Permissions& permissions, bool isRead);
  static PZSessionLoginBehavior loginBehaviorForLoginType(PZSessionLoginType loginType);
};
