// A like state as the disk data cache hands it back to the like control:
// any bytes give a controller or none, and a controller that decodes
// archives again to the same state.
#include <cstdlib>
#include <string_view>

#include "FuzzSupport.h"
#include "plaza/dialogs/PZLikeActionController.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  auto controller =
      PZLikeActionController::unarchive(std::string_view(reinterpret_cast<const char*>(data), size), nullptr);
  if (!controller) return 0;
  auto again = PZLikeActionController::unarchive(controller->archivedData(), nullptr);
  if (!again || again->objectID() != controller->objectID() ||
      again->objectIsLiked() != controller->objectIsLiked() ||
      again->likeCountWithLike() != controller->likeCountWithLike() ||
      again->likeCountWithoutLike() != controller->likeCountWithoutLike() ||
      again->socialSentenceWithLike() != controller->socialSentenceWithLike() ||
      again->socialSentenceWithoutLike() != controller->socialSentenceWithoutLike() ||
      again->unlikeToken() != controller->unlikeToken() || again->state() != 0) {
    std::abort();
  }
  return 0;
}
