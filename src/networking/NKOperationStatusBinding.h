#pragma once
// Binds a spinner or a refresh control to an operation's running state:
// shown while the operation executes, hidden when it finishes or pauses
// (a pause posts the finished notification), shown again when it starts
// anew. Binding again, or binding to none, ends the earlier binding; the
// binding also ends with the view, so nothing reaches a view that is gone.
// The binding call changes the view at once; later changes go through the
// main queue. Main thread only.

#include <memory>

class NKURLConnectionOperation;
namespace plat {
class UIActivityIndicatorView;
class UIRefreshControl;
}  // namespace plat

class NKOperationStatusBinding {
 public:
  // A finished operation ends earlier bindings and changes nothing.
  static void setAnimatingWithStateOfOperation(plat::UIActivityIndicatorView& view,
                                               const std::shared_ptr<NKURLConnectionOperation>& operation);
  static void setRefreshingWithStateOfOperation(plat::UIRefreshControl& control,
                                                const std::shared_ptr<NKURLConnectionOperation>& operation);
};
