#include "plaza/dialogs/PZProfilePictureView.h"

#include <optional>
#include <utility>

#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZURLConnection.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/PZProfilePictureViewBlankProfilePortraitPNG.h"
#include "plaza/dialogs/PZProfilePictureViewBlankProfileSquarePNG.h"
#include "ui/UIImageView.h"
#include "ui/UIScreen.h"

namespace {

// Read at the first size computation and kept.
double screenScale() {
  static const double scale = plat::UIScreen::mainScreen().scale();
  return scale;
}

}  // namespace

PZProfilePictureView::PZProfilePictureView(const plat::CGRect& frame) : plat::UIView(frame) { initialize(); }

PZProfilePictureView::~PZProfilePictureView() {
  // The answer would find the view gone; nothing need load for it.
  if (auto connection = std::exchange(connection_, nullptr)) connection->cancel();
}

std::shared_ptr<PZProfilePictureView> PZProfilePictureView::create(std::optional<std::string> profileID,
                                                                   int32_t pictureCropping) {
  auto view = std::make_shared<PZProfilePictureView>();
  view->setPictureCropping(pictureCropping);
  view->setProfileID(std::move(profileID));
  return view;
}

void PZProfilePictureView::initialize() {
  if (imageView_) return;
  imageView_ = std::make_shared<plat::UIImageView>(bounds());
  setClipsToBounds(true);
  addSubview(imageView_);
}

void PZProfilePictureView::setPictureCropping(int32_t pictureCropping) {
  if (pictureCropping == pictureCropping_) return;
  pictureCropping_ = pictureCropping;
  refreshImage(true);
}

void PZProfilePictureView::setProfileID(std::optional<std::string> profileID) {
  // None set while none is stored counts as a change.
  if (profileID && profileID == profileID_) return;
  profileID_ = std::move(profileID);
  refreshImage(true);
}

void PZProfilePictureView::layoutSubviews() {
  // The image view fills the view.
  imageView_->setFrame(bounds());
  refreshImage(false);
  plat::UIView::layoutSubviews();
}

plat::Value PZProfilePictureView::generateQueryParams() const {
  const double scale = screenScale();
  const auto width = static_cast<int32_t>(bounds().size.width * scale);
  if (pictureCropping_ == PZProfilePictureCroppingSquare) {
    return plat::Value(plat::Value::Dictionary{{"width", plat::Value(int64_t{width})},
                                               {"height", plat::Value(int64_t{width})}});
  }
  const char* type = width <= 50 ? "small" : width <= 100 ? "normal" : "large";
  return plat::Value(plat::Value::Dictionary{{"type", plat::Value(type)}});
}

void PZProfilePictureView::refreshImage(bool forced) {
  plat::Value params = generateQueryParams();
  if (!forced && params == currentImageQueryParams_) {
    ensureImageViewContentMode();
    return;
  }
  currentImageQueryParams_ = params;
  // Whatever was asked for before is answered no more: a picture still
  // decoding for it is dropped when it comes.
  ++request_;
  decoding_ = false;
  // Cancelling answers the old download at once; it only lets go of it.
  // Also when the id is gone: the old picture must not land over the
  // placeholder later.
  if (auto old = connection_) old->cancel();
  if (!profileID_) {
    imageView_->setImage(placeholderImage());
    ensureImageViewContentMode();
    return;
  }
  if (const auto token = PZSession::activeSession()->accessToken()) params.set("access_token", plat::Value(*token));
  std::string url = PZUtility::buildPlazaUrlWithPre(PZGraphURLPrefix);
  url.append("/").append(*profileID_).append("/picture?").append(PZUtility::stringBySerializingQueryParameters(params));
  startDownload(url);
}

plat::DispatchQueue& PZProfilePictureView::pictureQueue() {
  static plat::DispatchQueue& queue =
      plat::DispatchQueue::createLasting("pz.profile.pics", plat::DispatchQueue::Kind::Serial);
  return queue;
}

void PZProfilePictureView::startDownload(const std::string& url) {
  std::weak_ptr<plat::UIView> weak = weak_from_this();
  auto handler = [weak](PZURLConnection& connection, const std::optional<plat::Error>& error,
                        const std::optional<plat::URLResponse>&, const PZURLConnection::DataPtr& data) {
    auto self = std::static_pointer_cast<PZProfilePictureView>(weak.lock());
    if (!self) return;
    self->downloadFinished(connection, error.has_value(), data);
  };
  starting_ = true;
  answeredWhileStarting_ = false;
  std::shared_ptr<PZURLConnection> connection = PZURLConnection::create(url, std::move(handler));
  starting_ = false;
  // A picture from the cache has answered already: nothing is in flight.
  if (!answeredWhileStarting_) connection_ = std::move(connection);
}

void PZProfilePictureView::downloadFinished(PZURLConnection& connection, bool failed,
                                            const PZURLConnection::DataPtr& data) {
  if (starting_) {
    answeredWhileStarting_ = true;
  } else if (&connection != connection_.get()) {
    PZLogger::singleShotLogEntry(PZLoggingBehaviorPZURLConnections, "Inconsistent connection state");
  }
  connection_.reset();
  if (failed) return;
  // The picture comes from the network and may take seconds: it is decoded
  // once, off the main thread, and shown unless another was asked for since.
  decoding_ = true;
  std::weak_ptr<plat::UIView> weak = weak_from_this();
  pictureQueue().async([weak = std::move(weak), request = request_, data] {
    plat::Image image = data ? plat::Image::fromData(*data) : plat::Image();
    plat::RunLoop::main().post([weak = std::move(weak), request, image = std::move(image)] {
      auto self = std::static_pointer_cast<PZProfilePictureView>(weak.lock());
      if (self) self->pictureDecoded(request, image);
    });
  });
}

void PZProfilePictureView::pictureDecoded(uint64_t request, const plat::Image& image) {
  if (request != request_) return;
  decoding_ = false;
  imageView_->setImage(image ? image : placeholderImage());
  ensureImageViewContentMode();
}

void PZProfilePictureView::ensureImageViewContentMode() {
  const plat::CGSize view = bounds().size;
  const plat::CGSize image = imageView_->image().size();
  imageView_->setContentMode(view.width > image.width && view.height > image.height ? plat::ContentMode::Center
                                                                                      : plat::ContentMode::ScaleAspectFit);
}

plat::Image PZProfilePictureView::placeholderImage() const {
  return pictureCropping_ == PZProfilePictureCroppingSquare ? PZProfilePictureViewBlankProfileSquarePNG::image()
                                                            : PZProfilePictureViewBlankProfilePortraitPNG::image();
}
