#pragma once
// One promoted app in the about screen's grid: the card background, the
// delivered picture (polled every 3 s until it arrives, while the card is
// in a grid), a corner badge and the price along the badge's diagonal
// ("OPEN" when the app is installed, else its price in the user's currency,
// or "FREE"). A tap opens the app when it can and posts the store link.
// Main thread only.
//
// Installed is what the desktop said about the app's scheme (the URL
// opener's kept answer); until it has said, the card shows the app as not
// installed, and it is drawn again when the answer comes.
//
// The picture comes from outside and is decoded on a queue of its own,
// never on the main thread, and only when its header declares at most
// kLargestPictureSide pixels a side; the poll decodes a file again only
// when its size or modification time changed since the last attempt.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ui/UIView.h"

namespace plat {
class Image;
class Timer;
class UIImageView;
class UILabel;
}  // namespace plat

class KOVAboutAppCard : public plat::UIView {
 public:
  // `img` is the picture's path inside the configuration folder, `product`
  // the key of the product in the product list.
  KOVAboutAppCard(const plat::CGRect& frame, std::string img, const std::string& product, bool isStandard);
  ~KOVAboutAppCard() override;

  static constexpr double kPollInterval = 3.0;
  // A wide card is at most 720 pixels wide (the tablet at scale 2).
  static constexpr int64_t kLargestPictureSide = 2048;
  static constexpr int kPriceTierCount = 22;

  // The picture poll: shows the picture once it loads and stops.
  void onTimer();
  // Opens the app when the system can, then posts the store link.
  void tapped();

  // The tier's price in the user's locale (ICU's default); in the locale
  // given, for tests. Empty for a tier outside the table.
  static std::string getCurrentPrice(int tier);
  static std::string getCurrentPrice(int tier, const std::string& localeIdentifier);
  // Replaces the user's locale for the prices (nullopt restores it). For tests.
  static void setLocaleIdentifierOverride(std::optional<std::string> identifier);
  // The value to the nearest tenth, halves away from zero.
  static float getPriceGap(float value);

  // The picture file for a path from a delivered list: only a relative path
  // that stays inside the configuration folder; nothing for any other.
  static std::optional<std::string> picturePath(const std::string& imgDir);
  // The size in points the picture's header declares, read without
  // decoding; none when there is no acceptable picture within the bounds.
  static std::optional<plat::CGSize> declaredPictureSize(const std::string& imgDir);

  bool isStandard() const { return isStandard_; }
  void setIsStandard(bool standard) { isStandard_ = standard; }
  int priceTier() const { return priceTier_; }
  void setPriceTier(int tier) { priceTier_ = tier; }
  const std::shared_ptr<plat::UIImageView>& bgImgView() const { return bgImgView_; }
  const std::shared_ptr<plat::UIImageView>& frImgView() const { return frImgView_; }
  const std::shared_ptr<plat::UIImageView>& flgImgView() const { return flgImgView_; }
  const std::shared_ptr<plat::UILabel>& lblPrice() const { return lblPrice_; }
  const std::string& uri() const { return uri_; }
  const std::string& url() const { return url_; }
  const std::string& imgDir() const { return imgDir_; }
  // Whether the picture poll runs.
  bool isPolling() const { return timer_ != nullptr; }
  // Whether a decode of the picture is under way.
  bool isDecodingPicture() const { return decoding_; }

 protected:
  // A card taken out of its grid stops polling.
  void didMoveToSuperview() override;

 private:
  // Starts a decode of the picture unless one runs or the file is as it
  // was at the last attempt.
  void loadPicture();
  void pictureDecoded(const plat::Image& picture);
  // The corner badge and the price as the installed test answers now.
  void showInstalledState();
  void stopPoll();

  struct FileStamp {
    uintmax_t size;
    int64_t modifiedNanoseconds;
    bool operator==(const FileStamp&) const = default;
  };
  std::optional<FileStamp> tried_;
  bool decoding_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  std::shared_ptr<plat::Timer> timer_;
  bool isStandard_ = false;
  int priceTier_ = 0;
  std::shared_ptr<plat::UIImageView> bgImgView_, frImgView_, flgImgView_;
  std::shared_ptr<plat::UILabel> lblPrice_;
  std::string uri_, url_, imgDir_;
};
