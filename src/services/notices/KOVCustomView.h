#pragma once
// A notice: the picture of a delivered package with its tappable regions,
// over the main screen until it is closed.
//
// The package is a keyed archive whose root entry is a dictionary:
//   "Img"          data: the picture (PNG or JPEG)
//   "Frame"        {"x", "y", "w", "h"}: the notice in its parent, required
//   "ContentSize"  {"w", "h"}: the picture scrolls in an area of this size
//   "Child"        array of regions {"Frame", "Ename", "Data"}
//   "AppURL"       string: no notice when a program takes this URL
//   "NeverShow"    boolean: no notice at all
// Packages come from outside, so the archive is read in its values-only
// mode and may hold only dictionaries, arrays, strings, data, numbers and
// booleans; anything else makes the package no archive. A key of the wrong
// type counts as absent. Sizes are bounded so that a package cannot ask
// for pictures too large to draw.
//
// The picture comes from outside and may take seconds to decode: a notice
// is made without it (and only when the package says to show it), and
// decodePicture decodes it on a serial queue of the notices' own, off the
// main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/notices/KOVInteractionView.h"
#include "foundation/Value.h"
#include "graphics/Image.h"
#include "ui/UIView.h"

namespace plat {
class DispatchQueue;
class UIImageView;
}  // namespace plat

class KOVCustomViewDelegate {
 public:
  virtual ~KOVCustomViewDelegate() = default;
  // The notice is closing.
  virtual void viewClosed() = 0;
};

class KOVCustomView : public plat::UIView, public KOVInteractionViewDelegate {
  struct Private {};

 public:
  // Largest side of the notice, its content and its regions, in points.
  static constexpr double kMaxSide = 8192;

  // The notice of the package at `path` under the root key, its picture
  // not yet decoded; null when the file cannot be read, is no archive, or
  // the package says not to show (or has no frame). `tapClose`: a tap
  // anywhere outside the regions closes the notice.
  static std::shared_ptr<KOVCustomView> create(const std::string& path, std::string_view key, bool tapClose);
  explicit KOVCustomView(Private) {}

  // Decodes the package's picture on pictureQueue() and puts it in the
  // notice, then calls `decoded`, both on the main thread; the notice is
  // kept until then. Once per notice: a second call has no picture left.
  void decodePicture(std::function<void()> decoded);
  // The queue pictures decode on: serial, never destroyed (the end of a
  // run waits for no decode).
  static plat::DispatchQueue& pictureQueue();

  // Not owned.
  void setDelegate(KOVCustomViewDelegate* delegate) { delegate_ = delegate; }
  // The notice itself, or the scrolling area holding the picture.
  plat::UIView& contentView() { return contentView_ ? *contentView_ : *this; }
  uint64_t dataHash() const { return dataHash_; }
  // The decoded picture; null until decodePicture is done, and for a
  // package without one or with one that does not decode.
  const plat::Image& img() const { return img_; }
  // The region descriptions, as in the package.
  const plat::Value& list() const { return list_; }

  // Closes the notice: tells the delegate, fades out, then goes away.
  void action();
  void closeView() override { action(); }
  void finishRemoving();

 private:
  bool build(const plat::Value& root, bool tapClose);
  void doInitChild();

  std::shared_ptr<plat::UIView> contentView_;  // null: the notice itself
  std::shared_ptr<plat::UIImageView> pictureView_;
  std::optional<plat::Value::Data> pictureBytes_;  // until handed to the queue
  uint64_t dataHash_ = 0;
  plat::Image img_;
  plat::Value list_;
  KOVCustomViewDelegate* delegate_ = nullptr;
  bool closing_ = false;
};
