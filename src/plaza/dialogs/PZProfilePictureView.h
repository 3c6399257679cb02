#pragma once
// PZProfilePictureView: the profile picture of one user or page of the
// social network, fetched from the Graph API's picture endpoint in a size
// chosen from the view's width in pixels, square-cropped or in its natural
// proportions. Until a profile id is set, and whenever a download brings
// no image, it shows a blank profile silhouette. It never scales a picture
// up: one smaller than the view both ways is centred, any other is fitted
// inside the view keeping its proportions.
//
// One download at a time: a new one cancels the one in flight; a failed or
// cancelled download leaves the shown picture as it was. A downloaded
// picture comes from the network and may take seconds to decode: it is
// decoded once, on a serial queue of the view's kind, off the main thread,
// and shown when done, unless the view has asked for another picture (or
// the placeholder) since, which drops it. A layout pass
// fetches again only when the size parameters change; a new id or cropping
// always does. The screen's scale is read at the first size computation and
// kept for the process.
//
// Main thread only. Made with create() (or std::make_shared): a download's
// answer reaches the view through a weak reference, and dropping the view
// cancels its download.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Value.h"
#include "ui/UIView.h"

namespace plat {
class DispatchQueue;
class Image;
class UIImageView;
}  // namespace plat
class PZURLConnection;

enum PZProfilePictureCropping : int32_t {
  PZProfilePictureCroppingSquare = 0,
  // Any value but square: the picture in its own proportions.
  PZProfilePictureCroppingOriginal = 1,
};

class PZProfilePictureView : public plat::UIView {
 public:
  explicit PZProfilePictureView(const plat::CGRect& frame = {});
  ~PZProfilePictureView() override;
  static std::shared_ptr<PZProfilePictureView> create(std::optional<std::string> profileID, int32_t pictureCropping);

  int32_t pictureCropping() const { return pictureCropping_; }
  // A new value fetches again.
  void setPictureCropping(int32_t pictureCropping);
  const std::optional<std::string>& profileID() const { return profileID_; }
  // A different id fetches again, as does none while none is set; the same
  // id does nothing.
  void setProfileID(std::optional<std::string> profileID);
  // The size parameters of the picture last asked for (null before).
  const plat::Value& currentImageQueryParams() const { return currentImageQueryParams_; }
  // The download in flight; null when none.
  const std::shared_ptr<PZURLConnection>& connection() const { return connection_; }
  // Whether the answer to the picture last asked for is being decoded.
  bool decoding() const { return decoding_; }
  // The queue downloads decode on: serial, never destroyed (the end of a
  // run waits for no decode).
  static plat::DispatchQueue& pictureQueue();
  plat::UIImageView& imageView() const { return *imageView_; }

  void layoutSubviews() override;

  // The size parameters for the view's width now: {"width", "height"} in
  // pixels when square, else {"type": "small" | "normal" | "large"}.
  plat::Value generateQueryParams() const;
  // Fetches when forced or when the size parameters changed; otherwise only
  // fits the shown picture again.
  void refreshImage(bool forced);
  void ensureImageViewContentMode();
  // The blank picture for the current cropping.
  plat::Image placeholderImage() const;

 private:
  void initialize();
  void startDownload(const std::string& url);
  void downloadFinished(PZURLConnection& connection, bool failed, const std::shared_ptr<const plat::Value::Data>& data);
  // The picture decoded for the request numbered `request`.
  void pictureDecoded(uint64_t request, const plat::Image& image);

  int32_t pictureCropping_ = PZProfilePictureCroppingSquare;
  std::optional<std::string> profileID_;
  plat::Value currentImageQueryParams_;
  std::shared_ptr<PZURLConnection> connection_;
  std::shared_ptr<plat::UIImageView> imageView_;
  // Set while a connection is being made: a cached picture answers before
  // the connection is handed back.
  bool starting_ = false;
  bool answeredWhileStarting_ = false;
  // Counts what the view asked for (each download, each placeholder): a
  // decoded picture is shown only for the last.
  uint64_t request_ = 0;
  bool decoding_ = false;
};
