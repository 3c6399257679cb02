/*
 * Shows one app as a card with its picture, a corner badge and a price or "OPEN". The constructor
 * takes the product's entry from the shared about controller, builds the views and starts a timer
 * that polls for the picture file. A poll that finds a new version of the file has it decoded on a
 * worker queue; the result returns through the main run loop, where it is shown and the polling
 * ends. Prices come from a table of tiers, with the column chosen by locale and the text formatted
 * by ICU.
 */
#include "services/about/KOVAboutAppCard.h"

#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <vector>

#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Files.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "foundation/URLOpener.h"
#include "graphics/Image.h"
#include "graphics/PictureFileHeader.h"
#include "services/BaseUtils.h"
#include "services/about/KOVAboutAppViewController.h"
#include "ui/NamedImage.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"
#include "ui/UILabel.h"
#include "ui/UIScreen.h"

namespace fs = std::filesystem;

namespace {

// The values index the columns of kPriceTiers, so the two orders must change together.
enum Column { kDollar, kEuro, kPound, kYuan, kAustralianDollar };

// Amounts per tier in the five store currencies.
constexpr std::array<std::array<float, 5>, KOVAboutAppCard::kPriceTierCount> kPriceTiers{{
    {0, 0, 0, 0, 0},
    {0.99f, 0.89f, 0.69f, 6, 0.99f},
    {1.99f, 1.79f, 1.49f, 12, 1.99f},
    {2.99f, 2.69f, 1.99f, 18, 2.99f},
    {3.99f, 3.59f, 2.49f, 25, 4.99f},
    {4.99f, 4.49f, 2.99f, 30, 5.49f},
    {5.99f, 5.49f, 3.99f, 40, 6.49f},
    {6.99f, 5.99f, 4.99f, 45, 7.49f},
    {7.99f, 6.99f, 5.49f, 50, 8.49f},
    {8.99f, 7.99f, 5.99f, 60, 9.49f},
    {9.99f, 8.99f, 6.99f, 68, 10.49f},
    {10.99f, 9.99f, 7.49f, 73, 11.49f},
    {11.99f, 10.99f, 7.99f, 78, 12.99f},
    {12.99f, 11.99f, 8.99f, 88, 13.99f},
    {13.99f, 12.99f, 9.99f, 93, 14.99f},
    {14.99f, 13.99f, 10.49f, 98, 15.99f},
    {15.99f, 14.49f, 10.99f, 108, 16.99f},
    {16.99f, 14.99f, 11.99f, 113, 17.99f},
    {17.99f, 15.99f, 12.99f, 118, 18.99f},
    {18.99f, 16.99f, 13.49f, 123, 19.99f},
    {19.99f, 17.99f, 13.99f, 128, 20.99f},
    {20.99f, 18.99f, 14.99f, 138, 21.99f},
}};

// Matches whole identifiers only, not languages: "fr_FR" gives euros, while "fr_CA" or a bare "fr"
// falls through to dollars.
Column columnFor(const std::string& id) {
  if (id == "zh_CN" || id == "zh_Hans" || id == "zh-Hans") return kYuan;
  if (id == "de_DE" || id == "fr_FR" || id == "es_ES" || id == "it_IT") return kEuro;
  if (id == "en_GB") return kPound;
  if (id == "en_AU") return kAustralianDollar;
  return kDollar;
}

// Sizes in points; priceInset is how far the price's centre lies from the card's top and right
// edges.
struct Metrics {
  double badgeSide, priceInset, fontSize;
};
Metrics metrics() { return BaseUtils::isPad() ? Metrics{46, 16, 10} : Metrics{35, 12, 8}; }

// The bundle's pictures every card shows (its background and the corner
// badges), read and decoded once for the bundle and screen scale rather
// than once per card at every layout. The cards share their pixels, and
// nothing draws over them. Main thread only.
const plat::Image& cardImageNamed(const std::string& name) {
  static std::map<std::string, plat::Image> loaded;
  static std::string loadedFor;
  const std::string source =
      plat::Bundle::mainBundle().bundlePath() + "@" + std::to_string(plat::UIScreen::mainScreen().scale());
  if (source != loadedFor) {
    // This ends the references handed out before, so callers must copy or use a picture at once
    // and not keep the reference.
    loaded.clear();
    loadedFor = source;
  }
  const auto at = loaded.find(name);
  if (at != loaded.end()) return at->second;
  return loaded.emplace(name, plat::imageNamed(name)).first->second;
}

}  // namespace

KOVAboutAppCard::KOVAboutAppCard(const plat::CGRect& frame, std::string img, const std::string& product,
                                 bool isStandard)
    : plat::UIView(frame), isStandard_(isStandard), imgDir_(std::move(img)) {
  setBackgroundColor(plat::Color::clear());
  const double w = frame.width(), h = frame.height();
  const plat::Value& entry = KOVAboutAppViewController::sharedAppViewControl().dicAppPpt()[product];
  url_ = entry["link"].stringValue();
  uri_ = entry["uri"].stringValue();
  const plat::Value& price = entry["price"];
  // The tier may come as text or as a number: "3" and 3 both give tier 3. Text that does not begin
  // with a number gives 0, which is shown as "FREE".
  priceTier_ = price.isString() ? std::atoi(price.stringValue().c_str()) : int(price.integerValue());

  bgImgView_ = std::make_shared<plat::UIImageView>(plat::CGRect{0, 0, w, h});
  // Only the part inside the insets stretches, so the corners keep their shape at any card size.
  bgImgView_->setImage(cardImageNamed("bgAboutCard.png").resizableImageWithCapInsets({8, 8, 52, 52}));
  addSubview(bgImgView_);

  frImgView_ = std::make_shared<plat::UIImageView>(plat::CGRect{0, 0, w, h});
  frImgView_->layer().setCornerRadius(3);
  frImgView_->layer().setMasksToBounds(true);
  addSubview(frImgView_);
  // The picture is polled for until it shows; a path that leaves the
  // folder never shows anything.
  if (picturePath(imgDir_)) {
    loadPicture();
    // The block holds a bare this, so the timer must be stopped before the card goes. The first
    // decode, started just above, cannot finish ahead of this line: its result waits for the main
    // run loop.
    timer_ = plat::Timer::schedule(kPollInterval, true, [this](plat::Timer&) { onTimer(); });
  }

  auto button = std::make_shared<plat::UIButton>(plat::CGRect{0, 0, w, h});
  button->addTarget(this, [this](plat::UIControl&) { tapped(); }, plat::kControlEventTouchUpInside);
  addSubview(button);

  const Metrics m = metrics();
  // The badge reaches one point past the right edge: on a card 100 wide with a badge of 35 it runs
  // from 66 to 101.
  flgImgView_ = std::make_shared<plat::UIImageView>(plat::CGRect{w - m.badgeSide + 1, 0, m.badgeSide, m.badgeSide});
  addSubview(flgImgView_);

  lblPrice_ = std::make_shared<plat::UILabel>(plat::CGRect{0, 0, m.badgeSide, m.badgeSide});
  // The label is as large as the badge, but its centre moves towards the corner, to (88, 12) on a
  // card 100 wide with an inset of 12. The turn of 45 degrees below is about that centre.
  lblPrice_->setCenter({w - m.priceInset, m.priceInset});
  lblPrice_->setBackgroundColor(plat::Color::clear());
  lblPrice_->setFont({"Helvetica", m.fontSize, false});
  lblPrice_->setTextAlignment(plat::TextAlignment::Center);
  lblPrice_->setTextColor(plat::Color::white(1));
  lblPrice_->setTransform(plat::CGAffineTransform::makeRotation(std::numbers::pi / 4));
  addSubview(lblPrice_);
  showInstalledState();
  // The desktop's answer may come after the card is drawn; it is drawn
  // again then, as for a picture that arrives later.
  if (!uri_.empty()) {
    plat::NotificationCenter::defaultCenter().addObserver(
        this,
        [this](const plat::Notification& n) {
          const std::string scheme = n.userInfo["scheme"].stringValue();
          if (uri_.size() > scheme.size() && uri_[scheme.size()] == ':' &&
              std::equal(scheme.begin(), scheme.end(), uri_.begin(),
                         [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
            showInstalledState();
        },
        plat::kURLOpenerDidLearnSchemeNotification);
  }

  layer().setShadowColor(plat::Color::black());
  layer().setShadowOffset({0, 0});
  layer().setShadowRadius(2);
  layer().setShadowOpacity(0.2);
}

KOVAboutAppCard::~KOVAboutAppCard() {
  // The observer and the timer both hold a bare this, so both end here. A decode still under way
  // is not waited for; its result is dropped when alive_ has expired.
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  stopPoll();
}

// Sets badge and text from the same answer so that they agree. It runs at construction and again
// when the desktop reports on the card's scheme.
void KOVAboutAppCard::showInstalledState() {
  // Until the desktop has answered, the app counts as not installed.
  const bool installed = !uri_.empty() && plat::URLOpener::shared().canOpenURL(uri_);
  const char* badge = BaseUtils::isPad()
                          ? (installed ? "ovAboutCornerGreen_ipad.png" : "ovAboutCornerOrange_ipad.png")
                          : (installed ? "ovAboutCornerGreen.png" : "ovAboutCornerOrange.png");
  flgImgView_->setImage(cardImageNamed(badge));
  // Being installed wins over any price. A tier outside the table leaves the label empty, as
  // getCurrentPrice then returns no text.
  lblPrice_->setText(installed ? std::string("OPEN") : priceTier_ != 0 ? getCurrentPrice(priceTier_) : "FREE");
}

// May be called repeatedly, and also when no timer was made because the picture's path was
// refused.
void KOVAboutAppCard::stopPoll() {
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void KOVAboutAppCard::didMoveToSuperview() {
  // The timer is made only in the constructor, so a card that is removed and added again does not
  // resume polling.
  if (!superview()) stopPoll();
}

std::optional<std::string> KOVAboutAppCard::picturePath(const std::string& imgDir) {
  // A NUL would end the name early in C calls such as stat, which would then look at another file
  // than the one checked here.
  if (imgDir.empty() || imgDir.find('\0') != std::string::npos) return std::nullopt;
  const fs::path relative(imgDir);
  // Joining a rooted path to the folder below would drop the folder.
  if (relative.has_root_path()) return std::nullopt;
  // Dots are resolved before the test: "a/../b" becomes "b" and passes, "a/../../b" becomes "../b"
  // and is refused.
  const fs::path normal = relative.lexically_normal();
  if (normal.empty() || *normal.begin() == ".." || normal == ".") return std::nullopt;
  const fs::path dir(KOVAboutAppViewController::configDirectory());
  const fs::path file = dir / normal;
  // A link inside the folder must not lead out of it either.
  std::error_code error;
  // weakly_canonical resolves the part of a path that exists and accepts the rest, so a picture
  // that has not arrived yet still gets its path.
  const fs::path realDir = fs::weakly_canonical(dir, error);
  if (error) return std::nullopt;
  const fs::path realFile = fs::weakly_canonical(file, error);
  if (error) return std::nullopt;
  // Compares whole path elements, so a folder "config2" does not pass for "config". The file must
  // have all the folder's elements and at least one more.
  const auto mismatch = std::mismatch(realDir.begin(), realDir.end(), realFile.begin(), realFile.end());
  if (mismatch.first != realDir.end() || mismatch.second == realFile.end()) return std::nullopt;
  // The name as listed is returned, not a link's target, so that scaleOfName reads "@2x" from the
  // listed name.
  return file.string();
}

namespace {

// Pictures over 8 MB are not the content service's.
constexpr uintmax_t kLargestPictureBytes = uintmax_t{8} << 20;

// Never destroyed: a queue's end waits for its workers, and the end of a
// run must not wait for a picture from the content service to decode.
plat::DispatchQueue& pictureQueue() {
  static plat::DispatchQueue& queue =
      plat::DispatchQueue::createLasting("about.pictures", plat::DispatchQueue::Kind::Serial);
  return queue;
}

// The scale a picture's name gives: "@2x" before the extension is 2.
double scaleOfName(const std::string& path) {
  const std::string stem = fs::path(path).stem().string();
  return stem.size() >= 3 && stem.compare(stem.size() - 3, 3, "@2x") == 0 ? 2.0 : 1.0;
}

// The file's bytes, when its header declares a size within the card's
// bounds, and the scale its name gives ("@2x" before the extension: 2).
struct PictureFile {
  std::vector<uint8_t> bytes;
  plat::Image::PixelSize pixels;
  double scale = 1;
};
std::optional<PictureFile> readPictureFile(const std::string& path) {
  const auto read = plat::readRegularFile(path, kLargestPictureBytes);
  if (!read) return std::nullopt;
  PictureFile file;
  file.bytes.assign(read->begin(), read->end());
  // The declared size is checked before decoding, since a small file can declare sides whose
  // pixels would take a great deal of memory.
  const auto size = plat::Image::declaredPixelSize(file.bytes);
  if (!size || size->width > KOVAboutAppCard::kLargestPictureSide ||
      size->height > KOVAboutAppCard::kLargestPictureSide)
    return std::nullopt;
  file.pixels = *size;
  file.scale = scaleOfName(path);
  return file;
}

}  // namespace

// Gives the picture's size in points without decoding it: 640 by 320 pixels in an "@2x" file give
// 320 by 160. Empty when the path is refused, the file is absent or too large, or a side exceeds
// the limit.
std::optional<plat::CGSize> KOVAboutAppCard::declaredPictureSize(const std::string& imgDir) {
  const auto path = picturePath(imgDir);
  if (!path) return std::nullopt;
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode) || uintmax_t(info.st_size) > kLargestPictureBytes)
    return std::nullopt;
  // Size and modification time, in nanoseconds, together stand for a version of the file.
  const FileStamp stamp{uintmax_t(info.st_size), int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
  // Each layout asks again for every wide card: the header is read once
  // per version of its file. Main thread only.
  struct Known {
    FileStamp stamp;
    std::optional<plat::CGSize> size;
  };
  static std::map<std::string, Known> known;
  // An empty size is remembered as well, so an unusable header is not read again until the file
  // changes.
  if (const auto at = known.find(*path); at != known.end() && at->second.stamp == stamp) return at->second.size;
  std::optional<plat::CGSize> size;
  const auto pixels = plat::pictureFilePixelSize(*path);
  if (pixels && pixels->width <= kLargestPictureSide && pixels->height <= kLargestPictureSide) {
    const double scale = scaleOfName(*path);
    size = plat::CGSize{double(pixels->width) / scale, double(pixels->height) / scale};
  }
  // Names come from the delivered list: the record of them stays small.
  constexpr size_t kLargestKnownPictures = 256;
  // All entries go at once; a picture still in use is simply read again at the next call.
  if (known.size() >= kLargestKnownPictures) known.clear();
  known[*path] = Known{stamp, size};
  return size;
}

// Called by the constructor and then by every tick. It starts at most one decode at a time, and
// one per version of the file.
void KOVAboutAppCard::loadPicture() {
  const auto path = picturePath(imgDir_);
  if (!path || decoding_) return;
  struct stat info {};
  // A file that has not arrived is not recorded as tried, so the next tick looks again.
  if (::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  const FileStamp stamp{uintmax_t(info.st_size), int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
  if (tried_ == stamp) return;
  // Recorded before the file is read: if a half-written file fails to decode, the finished one has
  // another stamp and gets its own try.
  tried_ = stamp;
  decoding_ = true;
  // The worker uses only its copy of the path and passes this along untouched. The card is used
  // again only on the main thread, after the token shows that it still exists; as cards are
  // destroyed on that thread too, it cannot go between the check and the call.
  pictureQueue().async([this, alive = std::weak_ptr<int>(alive_), path = *path] {
    const auto file = readPictureFile(path);
    plat::Image picture = file ? plat::Image::fromData(file->bytes, file->scale) : plat::Image();
    plat::RunLoop::main().post([this, alive, picture = std::move(picture)] {
      if (!alive.expired()) pictureDecoded(picture);
    });
  });
}

void KOVAboutAppCard::pictureDecoded(const plat::Image& picture) {
  // Cleared before the null test, or one failed decode would block every later try. After a
  // failure the timer keeps running and waits for a changed file.
  decoding_ = false;
  if (picture.isNull()) return;
  frImgView_->setImage(picture);
  stopPoll();
}

void KOVAboutAppCard::onTimer() { loadPicture(); }

void KOVAboutAppCard::tapped() {
  BaseUtils::sharedBaseUtils();
  // The outcome is not looked at: the jump notification with the link follows every tap, whether
  // or not the app could be opened.
  BaseUtils::tryOpenOtherApps(uri_);
  plat::Value info;
  info.set("url", url_);
  plat::NotificationCenter::defaultCenter().post(BaseUtils::kEvJumpTo, nullptr, std::move(info));
}

namespace {
std::optional<std::string>& localeOverride() {
  static std::optional<std::string> identifier;  // main thread only
  return identifier;
}
}  // namespace

void KOVAboutAppCard::setLocaleIdentifierOverride(std::optional<std::string> identifier) {
  // An empty optional brings back the ICU default locale.
  localeOverride() = std::move(identifier);
}

std::string KOVAboutAppCard::getCurrentPrice(int tier) {
  if (localeOverride()) return getCurrentPrice(tier, *localeOverride());
  const icu::Locale& locale = icu::Locale::getDefault();
  // Builds the short form columnFor knows: language and country, or the script when there is no
  // country. A locale of zh, Hans and CN gives "zh_CN"; without the country it gives "zh_Hans".
  std::string id = locale.getLanguage();
  if (*locale.getCountry()) {
    id.append("_").append(locale.getCountry());
  } else if (*locale.getScript()) {
    id.append("_").append(locale.getScript());
  }
  return getCurrentPrice(tier, id);
}

std::string KOVAboutAppCard::getCurrentPrice(int tier, const std::string& localeIdentifier) {
  // Also keeps the table index below in range.
  if (tier < 0 || tier >= kPriceTierCount) return {};
  // The identifier chooses the amount here and the currency format below: tier 3 for "en_GB" takes
  // 1.99 from the pound column and reads "£1.99".
  const float amount = kPriceTiers[size_t(tier)][columnFor(localeIdentifier)];
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(
      icu::NumberFormat::createCurrencyInstance(icu::Locale(localeIdentifier.c_str()), status));
  if (U_FAILURE(status) || !format) return {};
  icu::UnicodeString text;
  // Widening exposes the float's error, as 0.69f becomes about 0.689999998, but rounding to the
  // currency's two decimals gives 0.69 again.
  format->format(double(amount), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Rounds to one decimal, halves away from zero: 0.25 becomes 2.5, then 3, then 0.3.
float KOVAboutAppCard::getPriceGap(float value) { return std::round(value * 10.0f) / 10.0f; }
