#pragma once
// Binds a progress view to an operation's upload or download progress: the
// operation's progress block is replaced by one that first calls the block
// it had (so bindings chain and none is lost) and then, on the main queue,
// sets the view to total / expected when the expected total is known (at
// least 1). The view is held weakly: once it is gone nothing is set.

#include <memory>

class NKURLConnectionOperation;
namespace plat {
class UIProgressView;
}

class NKProgressBinding {
 public:
  static void setProgressWithUploadProgressOfOperation(plat::UIProgressView& view,
                                                       const std::shared_ptr<NKURLConnectionOperation>& operation,
                                                       bool animated);
  static void setProgressWithDownloadProgressOfOperation(plat::UIProgressView& view,
                                                         const std::shared_ptr<NKURLConnectionOperation>& operation,
                                                         bool animated);
};
