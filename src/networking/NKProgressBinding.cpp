/*
 * Feeds an operation's byte counts to a progress view by wrapping the operation's current progress
 * block in a new one. Both public functions read the present block, pass it through chained and
 * store the result; the upload and download blocks are handled separately.
 */
#include "networking/NKProgressBinding.h"

#include "foundation/DispatchQueue.h"
#include "networking/NKURLConnectionOperation.h"
#include "ui/UIProgressView.h"

namespace {

NKURLConnectionOperation::ProgressBlock chained(NKURLConnectionOperation::ProgressBlock earlier,
                                                plat::UIProgressView& view, bool animated) {
  std::weak_ptr<plat::UIView> weak = view.weak_from_this();
  // The earlier block runs at once on the calling thread, while the view waits for the main queue.
  // With total 512 and expected 2048 the view gets 0.25; an expected of 0 or -1 leaves it as it
  // is.
  return [earlier = std::move(earlier), weak, animated](int64_t now, int64_t total, int64_t expected) {
    if (earlier) earlier(now, total, expected);
    plat::DispatchQueue::main().async([weak, total, expected, animated] {
      if (expected < 1) return;
      if (auto alive = weak.lock()) {
        static_cast<plat::UIProgressView&>(*alive).setProgress(static_cast<float>(total) / static_cast<float>(expected),
                                                               animated);
      }
    });
  };
}

}  // namespace

void NKProgressBinding::setProgressWithUploadProgressOfOperation(
    plat::UIProgressView& view, const std::shared_ptr<NKURLConnectionOperation>& operation, bool animated) {
  if (!operation) return;
  operation->setUploadProgressBlock(chained(operation->uploadProgressBlock(), view, animated));
}

void NKProgressBinding::setProgressWithDownloadProgressOfOperation(
    plat::UIProgressView& view, const std::shared_ptr<NKURLConnectionOperation>& operation, bool animated) {
  if (!operation) return;
  operation->setDownloadProgressBlock(chained(operation->downloadProgressBlock(), view, animated));
}
