#include "services/notices/KOVCustomView.h"

#include <cmath>
#include <optional>
#include <utility>

#include "services/KOVAnalyze.h"
#include "services/notices/KOVNotifNames.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Files.h"
#include "foundation/KeyedArchive.h"
#include "foundation/PropertyList.h"
#include "foundation/RunLoop.h"
#include "foundation/URLOpener.h"
#include "ui/UIImageView.h"
#include "ui/UIScrollView.h"

namespace {

// A notice's archive is a few kilobytes; only a regular file is read.
std::optional<std::string> readWholeFile(const std::string& path) {
  return plat::readRegularFile(path, plat::kMaxPropertyListBytes);
}

// FNV-1a: a stable hash of the package, so that its events can be matched.
uint64_t hashOf(std::string_view bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Only the kinds a package is made of: no dates, no nulls.
bool holdsOnlyPackageKinds(const plat::Value& v) {
  switch (v.type()) {
    case plat::Value::Type::Array:
      for (const plat::Value& e : v.arrayValue()) {
        if (!holdsOnlyPackageKinds(e)) return false;
      }
      return true;
    case plat::Value::Type::Dictionary:
      for (const auto& [key, e] : v.dictionaryValue()) {
        if (!holdsOnlyPackageKinds(e)) return false;
      }
      return true;
    case plat::Value::Type::Date:
    case plat::Value::Type::Null:
      return false;
    default:
      return true;
  }
}

// The value under the key when it has the wanted kind, else null.
const plat::Value* typed(const plat::Value& dict, std::string_view key, bool (plat::Value::*is)() const noexcept) {
  const plat::Value* v = dict.find(key);
  return v && (v->*is)() ? v : nullptr;
}

// A whole number of points within the bounds (reals truncate, as the
// packages' integers are read).
std::optional<double> coordinate(const plat::Value& dict, std::string_view key, double low) {
  const plat::Value* v = typed(dict, key, &plat::Value::isNumber);
  if (!v) return std::nullopt;
  double d = std::trunc(v->realValue());
  if (!std::isfinite(d) || d < low || d > KOVCustomView::kMaxSide) return std::nullopt;
  return d;
}

std::optional<plat::CGSize> sizeIn(const plat::Value& dict) {
  auto w = coordinate(dict, "w", 0), h = coordinate(dict, "h", 0);
  if (!w || !h) return std::nullopt;
  return plat::CGSize{*w, *h};
}

// {"x", "y", "w", "h"} under "Frame"; every part must be there.
std::optional<plat::CGRect> frameIn(const plat::Value& dict) {
  const plat::Value* frame = typed(dict, "Frame", &plat::Value::isDictionary);
  if (!frame) return std::nullopt;
  auto x = coordinate(*frame, "x", -KOVCustomView::kMaxSide), y = coordinate(*frame, "y", -KOVCustomView::kMaxSide);
  auto size = sizeIn(*frame);
  if (!x || !y || !size) return std::nullopt;
  return plat::CGRect{*x, *y, size->width, size->height};
}

}  // namespace

std::shared_ptr<KOVCustomView> KOVCustomView::create(const std::string& path, std::string_view key, bool tapClose) {
  auto bytes = readWholeFile(path);
  if (!bytes) return nullptr;
  auto view = std::make_shared<KOVCustomView>(Private{});
  view->dataHash_ = hashOf(*bytes);
  KOVAnalyze::logEvent(kKOVNotifEventShow, plat::Value::Dictionary{{"hash", static_cast<int32_t>(view->dataHash_)}});

  auto archive = plat::KeyedUnarchiver::create(*bytes, plat::KeyedUnarchiver::Mode::ValuesOnly);
  if (!archive) return nullptr;
  std::optional<plat::Value> root = archive->decodeValue(key);
  if (root && !holdsOnlyPackageKinds(*root)) return nullptr;
  if (!view->build(root && root->isDictionary() ? *root : plat::Value(), tapClose)) return nullptr;
  return view;
}

bool KOVCustomView::build(const plat::Value& root, bool tapClose) {
  if (const plat::Value* child = typed(root, "Child", &plat::Value::isArray)) list_ = *child;
  if (const plat::Value* app = typed(root, "AppURL", &plat::Value::isString)) {
    if (plat::URLOpener::shared().canOpenURL(app->stringValue())) return false;
  }
  if (const plat::Value* never = typed(root, "NeverShow", &plat::Value::isNumber)) {
    if (never->boolValue()) return false;
  }
  auto frame = frameIn(root);
  if (!frame) return false;
  setFrame(*frame);
  setBounds({0, 0, frame->width(), frame->height()});
  // Only a notice that is to show has its picture decoded (later, off the
  // main thread: it comes from outside and may take seconds).
  if (const plat::Value* picture = typed(root, "Img", &plat::Value::isData)) pictureBytes_ = picture->dataValue();

  const plat::Value* contentSize = typed(root, "ContentSize", &plat::Value::isDictionary);
  std::optional<plat::CGSize> content = contentSize ? sizeIn(*contentSize) : std::nullopt;
  auto picture = std::make_shared<plat::UIImageView>(plat::Image());
  pictureView_ = picture;
  if (content) {
    auto scroll = std::make_shared<plat::UIScrollView>(bounds());
    scroll->setScrollEnabled(true);
    scroll->setContentSize(*content);
    scroll->setBackgroundColor(plat::Color::black());
    addSubview(scroll);
    contentView_ = scroll;
    picture->setFrame({0, 0, content->width, content->height});
  } else {
    picture->setFrame(bounds());
  }
  contentView().addSubview(picture);

  if (tapClose) {
    auto closer = std::make_shared<plat::UIButton>(bounds());
    closer->addTarget(
        this, [this](plat::UIControl&) { action(); }, plat::kControlEventTouchUpInside);
    addSubview(closer);
  }
  setUserInteractionEnabled(true);
  doInitChild();
  return true;
}

plat::DispatchQueue& KOVCustomView::pictureQueue() {
  static plat::DispatchQueue& queue =
      plat::DispatchQueue::createLasting("notice.picture", plat::DispatchQueue::Kind::Serial);
  return queue;
}

void KOVCustomView::decodePicture(std::function<void()> decoded) {
  auto self = std::static_pointer_cast<KOVCustomView>(shared_from_this());
  pictureQueue().async([self = std::move(self), bytes = std::exchange(pictureBytes_, std::nullopt),
                        decoded = std::move(decoded)]() mutable {
    plat::Image picture = bytes ? plat::Image::fromData(*bytes) : plat::Image();
    // Everything moves on, so that the notice and the caller's block are
    // let go of on the main thread only.
    plat::RunLoop::main().post(
        [self = std::move(self), decoded = std::move(decoded), picture = std::move(picture)]() mutable {
          self->img_ = std::move(picture);
          self->pictureView_->setImage(self->img_);
          if (decoded) decoded();
        });
  });
}

void KOVCustomView::doInitChild() {
  for (const plat::Value& element : list_.arrayValue()) {
    // A region without a usable frame could never be tapped.
    auto frame = frameIn(element);
    if (!frame) continue;
    const plat::Value* name = typed(element, "Ename", &plat::Value::isString);
    const plat::Value* data = typed(element, "Data", &plat::Value::isDictionary);
    auto region = std::make_shared<KOVInteractionView>(*frame, name ? name->stringValue() : std::string(),
                                                       data ? *data : plat::Value());
    region->setDelegate(this);
    contentView().addSubview(region);
  }
}

void KOVCustomView::action() {
  // A second tap while the notice fades must not tell the owner twice.
  if (closing_) return;
  closing_ = true;
  if (delegate_) delegate_->viewClosed();
  plat::UIView::beginAnimations();
  plat::UIView::setAnimationDidStop(
      [self = shared_from_this()](bool) { static_cast<KOVCustomView&>(*self).finishRemoving(); });
  setAlpha(0);
  plat::UIView::commitAnimations();
}

void KOVCustomView::finishRemoving() {
  KOVAnalyze::endTimedEvent(kKOVNotifEventShow, plat::Value::Dictionary{{"hash", dataHash_}});
  removeFromSuperview();
}
