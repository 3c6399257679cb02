#pragma once
// PZDialogsDataRecord: the dialog half of an app call — the method, its
// arguments (which may hold images), the caller's client state and the
// reply's results. The dialogs library's PZDialogsData.

#include <optional>
#include <string>

#include "foundation/Value.h"
#include "plaza/core/PZDialogServices.h"
#include "plaza/dialogs/PZAppBridgeObject.h"

class PZDialogsDataRecord : public PZDialogsData {
 public:
  PZDialogsDataRecord(std::optional<std::string> method, PZAppBridgeObject::Dictionary arguments = {})
      : method_(std::move(method)), arguments_(std::move(arguments)) {}

  const std::optional<std::string>& method() const { return method_; }
  const PZAppBridgeObject::Dictionary& arguments() const { return arguments_; }
  const std::optional<plat::Value::Dictionary>& clientState() const { return clientState_; }
  void setClientState(std::optional<plat::Value::Dictionary> state) { clientState_ = std::move(state); }
  const std::optional<PZAppBridgeObject::Dictionary>& resultsObject() const { return results_; }
  void setResults(std::optional<PZAppBridgeObject::Dictionary> results) { results_ = std::move(results); }

  // The results as a plain value; images in them are left out.
  std::optional<plat::Value> results() const override;

  bool isValid() const { return method_.has_value(); }
  std::string description() const;

 private:
  std::optional<std::string> method_;
  PZAppBridgeObject::Dictionary arguments_;
  std::optional<plat::Value::Dictionary> clientState_;
  std::optional<PZAppBridgeObject::Dictionary> results_;
};
