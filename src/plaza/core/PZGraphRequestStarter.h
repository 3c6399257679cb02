#pragma once
// PZGraphRequestStarter: how the settings and the utilities send their few
// Graph requests (the install publish and the server-settings fetch) without
// knowing the request layer. The request layer installs the real starter;
// tests install fakes.
//
// Completions run where the starter delivers them (the request layer: the
// main thread).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "plaza/core/PZGraphObject.h"
#include "foundation/Error.h"

class PZGraphRequestStarter {
 public:
  using Completion = std::function<void(const PZGraphValue& result, const std::optional<plat::Error>& error)>;

  virtual ~PZGraphRequestStarter() = default;

  // Posts a graph object to a Graph path with no session (the application
  // id and client token stand for the access token).
  virtual void startPost(const std::string& graphPath, const PZGraphObject::Ptr& graphObject,
                         Completion completion) = 0;
  // Gets a Graph path with no session and without the client token; an
  // error never closes a session.
  virtual void startGet(const std::string& graphPath, Completion completion) = 0;

  // The installed starter. Without one every request completes at once with
  // an error of the client's domain (PZErrorHTTPError); the program installs
  // requestConnectionStarter() at launch.
  static std::shared_ptr<PZGraphRequestStarter> shared();
  // The starter that sends through PZRequestConnection (completions on the
  // main queue).
  static std::shared_ptr<PZGraphRequestStarter> requestConnectionStarter();
  static void setShared(std::shared_ptr<PZGraphRequestStarter> starter);
};
