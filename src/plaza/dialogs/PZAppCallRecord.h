#pragma once
// PZAppCallRecord: one exchange with a native Plaza app, or one incoming
// app link — the dialogs library's PZAppCall. Calls are equal when their
// IDs are.

#include <memory>
#include <optional>
#include <string>

#include "plaza/core/PZAccessTokenData.h"
#include "plaza/core/PZDialogServices.h"
#include "plaza/dialogs/PZAppLinkData.h"
#include "plaza/dialogs/PZDialogsDataRecord.h"

class PZAppCallRecord : public PZAppCall {
 public:
  using Ptr = std::shared_ptr<PZAppCallRecord>;
  using OptionalString = std::optional<std::string>;

  // A new UUID unless an ID is given. With the scheme enforced, none (and a
  // developer-error log entry) when the program's Plaza URL scheme for the
  // application id and suffix (the settings' for absent ones) is not
  // registered.
  static Ptr create(bool enforceScheme = true, OptionalString ID = std::nullopt, const OptionalString& appID = std::nullopt,
                    const OptionalString& urlSchemeSuffix = std::nullopt);

  // An app call carrying the app link data of an opened URL, or none.
  static Ptr appCallFromURL(const std::string& url);

  std::string ID() const override { return ID_; }
  std::optional<plat::Error> error() const override { return error_; }
  std::shared_ptr<PZDialogsData> dialogData() const override { return dialogData_; }

  const std::shared_ptr<PZDialogsDataRecord>& dialogsData() const { return dialogData_; }
  void setDialogData(std::shared_ptr<PZDialogsDataRecord> data) { dialogData_ = std::move(data); }
  void setError(std::optional<plat::Error> error) { error_ = std::move(error); }
  const std::optional<PZAppLinkData>& appLinkData() const { return appLinkData_; }
  void setAppLinkData(std::optional<PZAppLinkData> data) { appLinkData_ = std::move(data); }
  const std::shared_ptr<PZAccessTokenData>& accessTokenData() const { return accessTokenData_; }
  void setAccessTokenData(std::shared_ptr<PZAccessTokenData> data) { accessTokenData_ = std::move(data); }

  bool isValid() const;
  bool isEqualToAppCall(const PZAppCallRecord& other) const { return this == &other || ID_ == other.ID_; }
  std::string description() const;

 private:
  explicit PZAppCallRecord(std::string ID) : ID_(std::move(ID)) {}

  std::string ID_;
  std::optional<plat::Error> error_;
  std::shared_ptr<PZDialogsDataRecord> dialogData_;
  std::optional<PZAppLinkData> appLinkData_;
  std::shared_ptr<PZAccessTokenData> accessTokenData_;
};
