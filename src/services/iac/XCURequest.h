#pragma once
// One action request sent to another program, pending until its callback
// URL comes back (see XCUManager).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "services/iac/XCUParameters.h"

class XCUClient;

class XCURequest {
 public:
  // The response parameters; none when the other side cancelled.
  using SuccessBlock = std::function<void(const std::optional<XCUParameters>& response)>;
  using ErrorBlock = std::function<void(const plat::Error& error)>;

  // A request with a new id (a UUID, upper case).
  XCURequest();

  const std::string& requestID() const { return requestID_; }
  void setRequestID(std::string id) { requestID_ = std::move(id); }
  const std::shared_ptr<XCUClient>& client() const { return client_; }
  void setClient(std::shared_ptr<XCUClient> client) { client_ = std::move(client); }
  const std::string& action() const { return action_; }
  void setAction(std::string action) { action_ = std::move(action); }
  const XCUParameters& parameters() const { return parameters_; }
  void setParameters(XCUParameters parameters) { parameters_ = std::move(parameters); }
  const SuccessBlock& successCalback() const { return successCalback_; }
  void setSuccessCalback(SuccessBlock block) { successCalback_ = std::move(block); }
  const ErrorBlock& errorCalback() const { return errorCalback_; }
  void setErrorCalback(ErrorBlock block) { errorCalback_ = std::move(block); }

 private:
  std::string requestID_;
  std::shared_ptr<XCUClient> client_;
  std::string action_;
  XCUParameters parameters_;
  SuccessBlock successCalback_;
  ErrorBlock errorCalback_;
};
