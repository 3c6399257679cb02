#include "services/about/KOVAboutAppCard.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "foundation/NotificationCenter.h"
#include "foundation/Timer.h"
#include "foundation/URLOpener.h"
#include "graphics/Image.h"
#include "services/BaseUtils.h"
#include "services/about/KOVAboutAppViewController.h"
#include "ui/NamedImage.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"
#include "ui/UILabel.h"

namespace fs = std::filesystem;

namespace {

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

Column columnFor(const std::string& id) {
  if (id == "zh_CN" || id == "zh_Hans" || id == "zh-Hans") return kYuan;
  if (id == "de_DE" || id == "fr_FR" || id == "es_ES" || id == "it_IT") return kEuro;
  if (id == "en_GB") return kPound;
  if (id == "en_AU") return kAustralianDollar;
  return kDollar;
}

struct Metrics {
  double badgeSide, priceInset, fontSize;
};
Metrics metrics() { return BaseUtils::isPad() ? Metrics{46, 16, 10} : Metrics{35, 12, 8}; }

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
  priceTier_ = price.isString() ? std::atoi(price.stringValue().c_str()) : int(price.integerValue());

  bgImgView_ = std::make_shared<plat::UIImageView>(plat::CGRect{0, 0, w, h});
  bgImgView_->setImage(plat::imageNamed("bgAboutCard.png").resizableImageWithCapInsets({8, 8, 52, 52}));
  addSubview(bgImgView_);

  frImgView_ = std::make_shared<plat::UIImageView>(plat::CGRect{0, 0, w, h});
  frImgView_->layer().setCornerRadius(3);
  frImgView_->layer().setMasksToBounds(true);
  addSubview(frImgView_);
  // A picture not delivered yet is polled for; a path that leaves the
  // folder never shows anything.
  if (!loadPicture() && picturePath(imgDir_)) {
    timer_ = plat::Timer::schedule(kPollInterval, true, [this](plat::Timer&) { onTimer(); });
  }

  auto button = std::make_shared<plat::UIButton>(plat::CGRect{0, 0, w, h});
  button->addTarget(this, [this](plat::UIControl&) { tapped(); }, plat::kControlEventTouchUpInside);
  addSubview(button);

  const bool installed = !uri_.empty() && plat::URLOpener::shared().canOpenURL(uri_);
  const Metrics m = metrics();
  const char* badge = BaseUtils::isPad()
                          ? (installed ? "ovAboutCornerGreen_ipad.png" : "ovAboutCornerOrange_ipad.png")
                          : (installed ? "ovAboutCornerGreen.png" : "ovAboutCornerOrange.png");
  flgImgView_ = std::make_shared<plat::UIImageView>(plat::CGRect{w - m.badgeSide + 1, 0, m.badgeSide, m.badgeSide});
  flgImgView_->setImage(plat::imageNamed(badge));
  addSubview(flgImgView_);

  lblPrice_ = std::make_shared<plat::UILabel>(plat::CGRect{0, 0, m.badgeSide, m.badgeSide});
  lblPrice_->setCenter({w - m.priceInset, m.priceInset});
  lblPrice_->setBackgroundColor(plat::Color::clear());
  lblPrice_->setFont({"Helvetica", m.fontSize, false});
  lblPrice_->setTextAlignment(plat::TextAlignment::Center);
  lblPrice_->setTextColor(plat::Color::white(1));
  lblPrice_->setTransform(plat::CGAffineTransform::makeRotation(std::numbers::pi / 4));
  lblPrice_->setText(installed ? std::string("OPEN") : priceTier_ != 0 ? getCurrentPrice(priceTier_) : "FREE");
  addSubview(lblPrice_);

  layer().setShadowColor(plat::Color::black());
  layer().setShadowOffset({0, 0});
  layer().setShadowRadius(2);
  layer().setShadowOpacity(0.2);
}

KOVAboutAppCard::~KOVAboutAppCard() { stopPoll(); }

void KOVAboutAppCard::stopPoll() {
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void KOVAboutAppCard::didMoveToSuperview() {
  if (!superview()) stopPoll();
}

std::optional<std::string> KOVAboutAppCard::picturePath(const std::string& imgDir) {
  if (imgDir.empty() || imgDir.find('\0') != std::string::npos) return std::nullopt;
  const fs::path relative(imgDir);
  if (relative.has_root_path()) return std::nullopt;
  const fs::path normal = relative.lexically_normal();
  if (normal.empty() || *normal.begin() == ".." || normal == ".") return std::nullopt;
  const fs::path dir(KOVAboutAppViewController::configDirectory());
  const fs::path file = dir / normal;
  // A link inside the folder must not lead out of it either.
  std::error_code error;
  const fs::path realDir = fs::weakly_canonical(dir, error);
  if (error) return std::nullopt;
  const fs::path realFile = fs::weakly_canonical(file, error);
  if (error) return std::nullopt;
  const auto mismatch = std::mismatch(realDir.begin(), realDir.end(), realFile.begin(), realFile.end());
  if (mismatch.first != realDir.end() || mismatch.second == realFile.end()) return std::nullopt;
  return file.string();
}

bool KOVAboutAppCard::loadPicture() {
  const auto path = picturePath(imgDir_);
  if (!path) return false;
  std::error_code error;
  if (!fs::is_regular_file(*path, error)) return false;
  plat::Image picture = plat::Image::fromFile(*path);
  if (!picture) return false;
  frImgView_->setImage(picture);
  return true;
}

void KOVAboutAppCard::onTimer() {
  if (loadPicture()) stopPoll();
}

void KOVAboutAppCard::tapped() {
  BaseUtils::sharedBaseUtils();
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
  localeOverride() = std::move(identifier);
}

std::string KOVAboutAppCard::getCurrentPrice(int tier) {
  if (localeOverride()) return getCurrentPrice(tier, *localeOverride());
  const icu::Locale& locale = icu::Locale::getDefault();
  std::string id = locale.getLanguage();
  if (*locale.getCountry()) {
    id.append("_").append(locale.getCountry());
  } else if (*locale.getScript()) {
    id.append("_").append(locale.getScript());
  }
  return getCurrentPrice(tier, id);
}

std::string KOVAboutAppCard::getCurrentPrice(int tier, const std::string& localeIdentifier) {
  if (tier < 0 || tier >= kPriceTierCount) return {};
  const float amount = kPriceTiers[size_t(tier)][columnFor(localeIdentifier)];
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(
      icu::NumberFormat::createCurrencyInstance(icu::Locale(localeIdentifier.c_str()), status));
  if (U_FAILURE(status) || !format) return {};
  icu::UnicodeString text;
  format->format(double(amount), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

float KOVAboutAppCard::getPriceGap(float value) { return std::round(value * 10.0f) / 10.0f; }
