#pragma once
// PZFriendPickerViewController: a full-screen list of a user's friends
// (the logged-in user's unless told otherwise) to pick one or several from.
// Friends are sorted and sectioned by first or last name in the user's
// language, with an index bar; the name part the list is sorted by is
// bold. Every page loads as soon as the one before it arrives; a list the
// disk cache held shows at once and is fetched again from the server two
// seconds after it completes.
//
// PZFriendPickerCacheDescriptor: the same list fetched ahead of time into
// the disk cache, so that a picker configured from it starts from there.
//
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "plaza/dialogs/PZGraphObjectPickerViewController.h"

class PZFriendPickerViewController;
class PZRequest;

enum PZFriendSortOrdering : uint64_t {
  PZFriendSortFirstName = 0,
  PZFriendSortLastName = 1,
};

enum PZFriendDisplayOrdering : uint64_t {
  PZFriendDisplayFirstNameFirst = 0,
  PZFriendDisplayLastNameFirst = 1,
};

// Set as the picker's delegate; every message is optional.
class PZFriendPickerDelegate : public PZViewControllerDelegate {
 public:
  // 0.1 s after the selection changed.
  virtual void friendPickerViewControllerSelectionDidChange(PZFriendPickerViewController&) {}
  // False hides the friend.
  virtual bool friendPickerViewControllerShouldIncludeUser(PZFriendPickerViewController&, const PZGraphObject::Ptr&) {
    return true;
  }
  // A page was shown, and again when the list is complete.
  virtual void friendPickerViewControllerDataDidChange(PZFriendPickerViewController&) {}
  virtual void friendPickerViewControllerHandleError(PZFriendPickerViewController&, const plat::Error&) {}
};

class PZFriendPickerCacheDescriptor : public PZGraphObjectListPrefetcher {
 public:
  // None is "me"; no fields is an empty set.
  static std::shared_ptr<PZFriendPickerCacheDescriptor> create(std::optional<std::string> userID = std::nullopt,
                                                               std::set<std::string> fieldsForRequest = {});

  // Fetch with a page size of one.
  bool usePageLimitOfOne = false;
  const std::set<std::string>& fieldsForRequest() const { return fieldsForRequest_; }
  const std::optional<std::string>& userID() const { return userID_; }
  void setUsePageLimitOfOne() { usePageLimitOfOne = true; }

  // Fetches every page from the server into the cache under the picker's
  // identity; the descriptor keeps itself alive until the list completes.
  void prefetchAndCacheForSession(const std::shared_ptr<PZSession>& session) override;

 private:
  PZFriendPickerCacheDescriptor(std::optional<std::string> userID, std::set<std::string> fields);

  std::set<std::string> fieldsForRequest_;
  std::optional<std::string> userID_;
};

class PZFriendPickerViewController : public PZGraphObjectPickerViewController {
 public:
  static constexpr const char* kCacheIdentity = "PZFriendPicker";

  PZFriendPickerViewController();
  ~PZFriendPickerViewController() override;

  bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
  void setAllowsMultipleSelection(bool allows);
  // Whose friends; "me" by default.
  std::optional<std::string> userID = std::string("me");
  uint64_t sortOrdering = PZFriendSortFirstName;
  uint64_t displayOrdering = PZFriendDisplayFirstNameFirst;

  static std::shared_ptr<PZFriendPickerCacheDescriptor> cacheDescriptor();
  static std::shared_ptr<PZFriendPickerCacheDescriptor> cacheDescriptor(std::optional<std::string> userID,
                                                                        std::set<std::string> fieldsForRequest);
  // "<userID>/friends" with the "fields" of every row (the data source adds
  // its group field).
  static std::shared_ptr<PZRequest> requestWithUserID(const std::string& userID, const std::set<std::string>& fields,
                                                      const PZGraphObjectTableDataSource& dataSource,
                                                      const std::shared_ptr<PZSession>& session);

  // Settles the session and loads the list, a cached one without a round
  // trip.
  void loadData();
  void loadDataSkippingRoundTripIfCached(bool skipRoundTripIfCached);
  // Takes a friend picker descriptor's user and fields; any other kind
  // raises "invalid.plaza.sdk:InvalidOperationException".
  void configureUsingCachedDescriptor(const PZCacheDescriptor& descriptor);
  // The selected friends the table holds now (shown, not filtered out), in
  // the order they were picked.
  std::vector<PZGraphObject::Ptr> selection() const;
  // Adds to the selection.
  void setSelection(const std::vector<PZGraphObject::Ptr>& selection);

  void viewDidLoad() override;
  void logAppEvents(bool cancelled) override;

  void graphObjectTableSelectionDidChange(PZGraphObjectTableSelection&) override;
  bool graphObjectTableDataSourceFilterIncludesItem(PZGraphObjectTableDataSource&,
                                                    const PZGraphObject::Ptr& item) override;
  std::string graphObjectTableDataSourceTitleOfItem(PZGraphObjectTableDataSource&,
                                                    const PZGraphObject::Ptr& item) override;
  std::string graphObjectTableDataSourceTitleSuffixOfItem(PZGraphObjectTableDataSource&,
                                                          const PZGraphObject::Ptr& item) override;
  std::optional<std::string> graphObjectTableDataSourcePictureUrlOfItem(PZGraphObjectTableDataSource&,
                                                                        const PZGraphObject::Ptr& item) override;
  void graphObjectTableDataSourceCustomizeTableCell(PZGraphObjectTableDataSource&, PZGraphObjectTableCell& cell) override;
  void pagingLoaderWillLoadURL(PZGraphObjectPagingLoader&, const std::string& url) override;
  void pagingLoaderDidLoadData(PZGraphObjectPagingLoader&, const PZGraphObject::Ptr& results) override;
  void pagingLoaderDidFinishLoading(PZGraphObjectPagingLoader& loader) override;
  void pagingLoaderHandleError(PZGraphObjectPagingLoader&, const plat::Error& error) override;
  void pagingLoaderWasCancelled(PZGraphObjectPagingLoader&) override;

 private:
  std::shared_ptr<PZRequest> requestForLoadData();

  bool allowsMultipleSelection_ = true;
};
