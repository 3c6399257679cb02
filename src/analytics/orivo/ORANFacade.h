#pragma once
// What the records and utilities ask of the client's facade. The facade
// installs itself at start; until one is installed every answer is empty.

#include <string>

class ORANFacade {
 public:
  virtual ~ORANFacade() = default;

  // The current session id, made on demand when there is none.
  virtual std::string sessionID() = 0;
  // The application key the client was started with.
  virtual std::string appKey() = 0;
  // The version the application set on the client; empty when none.
  virtual std::string appVersion() = 0;

  // Not owned; it must outlive its installation. Null uninstalls.
  static void install(ORANFacade* facade);
  static ORANFacade* installed();
};
