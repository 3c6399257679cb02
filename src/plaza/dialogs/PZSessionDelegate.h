#pragma once
// PZSessionDelegate: what the legacy facade (Plaza) tells the application
// about its login, its daily token extension and its logout. Every method
// is optional.
//
// Main thread.

#include <string>

#include "foundation/Value.h"

class PZSessionDelegate {
 public:
  virtual ~PZSessionDelegate() = default;
  // A login completed.
  virtual void pzDidLogin() {}
  // A login ended without success; true when it was cancelled.
  virtual void pzDidNotLogin(bool /*cancelled*/) {}
  // The daily extension brought a new token.
  virtual void pzDidExtendToken(const std::string& /*accessToken*/, const plat::Value::Date& /*expiresAt*/) {}
  // The facade logged out.
  virtual void pzDidLogout() {}
};
