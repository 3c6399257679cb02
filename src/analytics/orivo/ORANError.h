#pragma once
// The error record: the text of a crash.

#include <string>

#include "analytics/orivo/ORANBaseEvent.h"

class ORANError : public ORANBaseEvent {
 public:
  ORANError() : ORANBaseEvent("error") {}

  const std::string& context() const { return context_; }
  void setContext(std::string context) { context_ = std::move(context); }

  // Base keys; "message_type" "error"; "context"; "session_id" the facade's.
  plat::Value attributes() const override;

 private:
  std::string context_;
};
