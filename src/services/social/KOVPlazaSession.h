#pragma once
// The Plaza login session as the services library sees it. The library
// includes nothing of the Plaza client: the program binds a maker of real
// sessions at start-up (setMaker); until then a session can be made but
// never opens. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Error.h"

class KOVPlazaSession {
 public:
  static constexpr const char* kNoAppIDName = "PZInvalidOperationException";
  static constexpr const char* kNoAppIDReason =
      "PZSession: No AppID provided; either pass an AppID to init, or add a string valued key with the appropriate id "
      "named PlazaAppID to the bundle *.plist";

  enum class State { Created, Opening, Open, OpenTokenExtended, ClosedLoginFailed, Closed };
  // Called on the way to open or to failure, and on later changes.
  using StateHandler = std::function<void(KOVPlazaSession&, State, const std::optional<plat::Error>&)>;
  // Answers the application id (none when unset) and makes a session for it.
  struct Maker {
    std::function<std::optional<std::string>()> appID;
    std::function<std::shared_ptr<KOVPlazaSession>(const std::string& appID)> make;
  };

  // A new session for the bound maker's application id. Throws
  // plat::Exception (kNoAppIDName, kNoAppIDReason) when there is none.
  static std::shared_ptr<KOVPlazaSession> create();
  // Binds the program's maker; a maker with an empty member unbinds.
  static void setMaker(Maker maker);

  virtual ~KOVPlazaSession() = default;
  virtual bool isOpen() const = 0;
  // Opens with the default login and keeps the handler for later changes.
  virtual void openWithCompletionHandler(StateHandler handler) = 0;
  // Closes and forgets the cached token, so the next session starts logged out.
  virtual void closeAndClearTokenInformation() = 0;
};
