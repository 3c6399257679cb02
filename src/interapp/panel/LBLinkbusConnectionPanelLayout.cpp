// The connection panel's content: one button per connected app (the hub
// first, then the apps the user can open, then the others), and for each
// open app an inset with its switch-to-app button and its trigger buttons;
// then the panel view's size. Buttons, insets and drawn images are kept
// between layouts and only made, moved, restyled or removed as things
// change, so a layout inside an animation draws nothing new.

#include <algorithm>
#include <cmath>
#include <set>

#include "foundation/Bundle.h"
#include "foundation/Format.h"
#include "interapp/LBEmbeddedImages.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPort.h"
#include "interapp/LBTrigger.h"
#include "interapp/panel/LBButton.h"
#include "interapp/panel/LBConnectionPanelController.h"
#include "interapp/panel/LBConnectionPanelImages.h"
#include "interapp/panel/LBLinkbusConnectionPanel.h"
#include "ui/UIApplication.h"
#include "ui/UIScreen.h"
#include "ui/UIScrollView.h"

namespace {

// The panel's depth across the edge, and when its content scrolls.
constexpr double kDepth = 50, kScrollingDepth = 58;
// The first button's distance from the start, and the gap after each.
constexpr double kMargin = 6, kGap = 4;
// Inset items: their side, the first one's distance in, their pitch.
constexpr double kItemSide = 42, kItemStart = 12, kItemPitch = 46;

// Keys of the drawn images: the kind first, the peer's key last, so that
// no key can stand for another.
std::string peerImageKey(const std::string& peerKey, bool interactive) {
  return std::string(interactive ? "peer:1:" : "peer:0:") + peerKey;
}
// The address comes from the embedded image's pixels, and switchToAppImage() caches that image
// along with the drawn one, so the address stays taken for as long as the entry exists.
std::string switchImageKey(const void* pixels) { return plat::format("switch:%p", pixels); }
std::string triggerImageKey(const void* pixels, const plat::Color& color) {
  // %a writes each component as a hexadecimal float without rounding. A decimal format with few
  // digits would give two nearly equal colours one key, and the second would be shown in the first
  // one's colour.
  return plat::format("trigger:%p:%a:%a:%a:%a", pixels, color.r, color.g, color.b, color.a);
}

// Counts whole rows, padding included. Both factors are widened before the multiplication, so a
// large image can't overflow an int.
size_t pixelBytes(const plat::Image& image) { return size_t(image.bytesPerRow()) * size_t(image.pixelHeight()); }

// Puts the name in place of the first "%@" only. The text is never run as a format, so percent
// signs in an app's name are harmless, and a translation without the placeholder comes back as it
// is.
std::string formatted(const char* key, const std::string& name) {
  std::string text = plat::Bundle::mainBundle().localizedStringForKey(key, "");
  if (const size_t at = text.find("%@"); at != std::string::npos) text.replace(at, 2, name);
  return text;
}

// A peer without a shared owner here: peers live as long as the controller.
std::shared_ptr<void> unowned(void* object) { return std::shared_ptr<void>(std::shared_ptr<void>(), object); }

}  // namespace

// Buttons, insets and peer images are all found by this key. An app that changes its name
// therefore counts as a new one: the next layout makes a button under the new key and step 3
// clears away what the old key held.
std::string LBLinkbusConnectionPanel::peerKey(const LBPeer& peer) { return peer.uniqueID() + ":" + peer.name(); }

// Looks through the connected ports for those of this very peer object, compared by address. Only
// when exactly one is found does its type decide which of the peer's port lists is returned.
std::vector<std::shared_ptr<LBPort>> LBLinkbusConnectionPanel::applicablePortsOfPeer(const LBPeer& peer) const {
  const LBPort* only = nullptr;
  size_t count = 0;
  for (const auto& port : controller_->connectedPorts()) {
    if (port->peer() != &peer) continue;
    only = port.get();
    ++count;
  }
  // With no connected port there is no type to go by, and with several there is no single one, so
  // both cases give an empty list.
  if (count != 1) return {};
  switch (only->type()) {
    case LBPortTypeInput: return peer.inputPorts();
    case LBPortTypeOutput: return peer.outputPorts();
    default: return peer.filterPorts();
  }
}

// Decides both the sort order in step 1 and which of the two images the app's button shows. The
// port test asks for more than one because a single port leaves nothing to choose between.
bool LBLinkbusConnectionPanel::peerIsInteractive(const LBPeer& peer) const {
  return peer.type() == 0 || !peer.triggers().empty() || applicablePortsOfPeer(peer).size() > 1;
}

// A null image is not stored, so the next layout tries to draw it again. The source is stored
// beside the drawn image for keys made from its address, and its bytes count towards the cost
// because the entry keeps them in memory too.
void LBLinkbusConnectionPanel::cacheIcon(const std::string& key, const plat::Image& image, const plat::Image& source) {
  if (image.isNull()) return;
  iconCache_.setObject(key, std::make_shared<const CachedIcon>(CachedIcon{image, source}),
                       pixelBytes(image) + (source.isNull() ? 0 : pixelBytes(source)));
}

// The key is made from the peer and not from a pixel address, so no source needs to be kept. Both
// kinds may be cached for one peer at the same time, which is why step 3 removes both.
plat::Image LBLinkbusConnectionPanel::cachedPeerImage(LBPeer& peer, bool interactive) {
  const std::string key = peerImageKey(peerKey(peer), interactive);
  if (const auto found = iconCache_.object(key)) return found->image;
  plat::Image image = interactive ? LBConnectionPanelImages::buttonImageForPeer(peer)
                                  : LBConnectionPanelImages::indicatorImageForPeer(peer);
  cacheIcon(key, image, {});
  return image;
}

plat::Image LBLinkbusConnectionPanel::switchToAppImage() {
  const plat::Image embedded = LBEmbeddedImageNamed("Switch-To-App.png");
  // Checked before the key is made, since the key needs the image's surface.
  if (embedded.isNull()) return {};
  const std::string key = switchImageKey(embedded.surface());
  if (const auto found = iconCache_.object(key)) return found->image;
  plat::Image image = LBEngravedImage(embedded);
  cacheIcon(key, image, embedded);
  return image;
}

// Keyed by the icon's pixels (kept alive with the entry, so their address
// names no other icon while the entry lasts) and the colour's exact
// components: neither other icons nor other colours can meet the key.
plat::Image LBLinkbusConnectionPanel::cachedTriggerImage(const plat::Image& icon, const plat::Color& color,
                                                         plat::CGSize size) {
  // A trigger without an icon gets a null image and caches nothing.
  if (icon.isNull()) return {};
  const std::string key = triggerImageKey(icon.surface(), color);
  if (const auto found = iconCache_.object(key)) return found->image;
  plat::Image image = LBEngravedImage(LBImageResizedToSize(icon, size), color);
  cacheIcon(key, image, icon);
  return image;
}

// The steps depend on their order. Step 2 leaves a sized button under every current key, which
// step 4 looks up and uses without a null check. Step 4 leaves nextX and nextY just past the last
// item, and step 5 derives the panel's size from them.
void LBLinkbusConnectionPanel::layout() {
  const auto panel = view();
  const int32_t at = edge();
  // Every edge but the bottom is laid out as a column; the bottom is a row.
  const bool side = at != LBPanelEdgeBottom;

  // Step 1: the order of the apps.
  std::vector<LBPeer*> peers = controller_->connectedPeers();
  LBPeer* self = &controller_->selfPeer();
  // The app itself is among the connected peers but gets no button.
  std::erase(peers, self);
  // A stable sort keeps the controller's order within each of the two groups, so buttons don't
  // change places from one layout to the next without cause.
  std::stable_sort(peers.begin(), peers.end(),
                   [this](LBPeer* a, LBPeer* b) { return peerIsInteractive(*a) && !peerIsInteractive(*b); });
  // Done after the sort, so that the hub leads even when it is not interactive: X (not
  // interactive), Y (interactive) and the hub sort to Y, X, hub and end as hub, Y, X. A hub that
  // is this app was erased above and is not found.
  if (LBPeer* hub = controller_->controllerPeer()) {
    if (auto found = std::find(peers.begin(), peers.end(), hub); found != peers.end()) {
      peers.erase(found);
      peers.insert(peers.begin(), hub);
    }
  }

  // Step 2: the app buttons.
  std::set<std::string> currentKeys;
  for (LBPeer* peer : peers) {
    const std::string key = peerKey(*peer);
    currentKeys.insert(key);
    auto& button = peerButtons_[key];
    if (!button) button = std::make_shared<LBButton>(plat::CGRect{});
    // Set on every layout, because an app can become interactive or stop being so while its button
    // is kept. The cache makes the repeat cheap.
    button->setImage(cachedPeerImage(*peer, peerIsInteractive(*peer)), plat::kControlStateNormal);
    // Given again each time, so that the button stands for the peer object now in the list under
    // this key.
    button->setTarget(this, [this](LBButton& b) { togglePeer(b); }, unowned(peer));
    button->setAccessibilityLabel(peer->displayName());
    button->setAccessibilityHint(formatted("Open controls for %@", peer->displayName()));
    // Step 4 takes the button's size from its bounds, so the size has to follow the new image
    // before then.
    button->sizeToFit();
  }

  // Step 3: apps that left.
  for (auto it = peerButtons_.begin(); it != peerButtons_.end();) {
    if (currentKeys.count(it->first)) {
      ++it;
      continue;
    }
    it->second->removeFromSuperview();
    // The app may have been shown in either state during its stay, so the images of both are
    // dropped.
    for (const bool interactive : {false, true}) iconCache_.removeObject(peerImageKey(it->first, interactive));
    if (auto open = peerInsets_.find(it->first); open != peerInsets_.end()) {
      // The container is made only in step 4, so an inset recorded since the last layout may not
      // have one yet.
      if (open->second.container) open->second.container->removeFromSuperview();
      peerInsets_.erase(open);
    }
    // Must come last: the key is still read through the iterator above, and erase() returns the
    // next valid one.
    it = peerButtons_.erase(it);
  }

  // Step 4: placing.
  double nextX = kMargin, nextY = kMargin;
  // Both running positions advance whichever way the panel lies, but only the one along the edge
  // places anything.
  for (LBPeer* peer : peers) {
    const std::string key = peerKey(*peer);
    const bool hasControls = peer->type() == 0 || !peer->triggers().empty();
    const auto& button = peerButtons_[key];
    const plat::CGSize size = button->bounds().size;
    if (side) {
      // Centred across the depth, and a button with controls sits one point higher. With nextY 6
      // and a 40 × 40 button that gives x 5, y 5, and nextY becomes 45 + 4 - 1 = 48; without
      // controls y is 6 and nextY 50.
      button->setFrame({std::round((kDepth - size.width) / 2), nextY - (hasControls ? 1 : 0), size.width, size.height});
    } else {
      button->setFrame({nextX, std::round((kDepth - size.height) / 2) + 1, size.width, size.height});
    }
    // New, or left in a panel view that went with a hide.
    if (button->superview() != containerView_.get()) {
      button->setAlpha(0);
      containerView_->addSubview(button);
      button->setAlpha(1);
    }
    // A button with nothing to open takes no touches, so togglePeer() is not reached from it.
    button->setUserInteractionEnabled(hasControls);
    nextX = button->frame().maxX() + kGap;
    nextY = button->frame().maxY() + kGap - (hasControls ? 1 : 0);

    // An entry in peerInsets_ is what makes an app count as open here.
    auto open = peerInsets_.find(key);
    if (open == peerInsets_.end()) continue;
    Inset& inset = open->second;
    const size_t items = peer->triggers().size() + (peer->type() == 0 ? 1 : 0);
    // Room for the items and both ends: three items give 46 × 3 + 14 = 152. The last one starts at
    // 12 + 2 × 46 = 104 and ends at 146, which leaves 6 free.
    const double length = kItemPitch * double(items) + 14;
    const plat::CGRect frame = side ? plat::CGRect{4, nextY, 42, length + 1} : plat::CGRect{nextX, 4, length, 43};
    if (!inset.container) {
      inset.container = std::make_shared<LBLinkbusConnectionPanelInsetView>(frame);
      inset.container->setPosition(position_);
      inset.container->setClipsToBounds(true);
      inset.container->setNeedsDisplay();
    } else {
      inset.container->setPosition(position_);
      // Only a changed frame asks for a new drawing, so a layout that leaves the inset where it
      // was costs none.
      if (inset.container->frame() != frame) {
        inset.container->setFrame(frame);
        inset.container->setNeedsDisplay();
      }
    }
    // Also done for a kept container, so one that was left in an earlier panel view moves to the
    // present one.
    containerView_->addSubview(inset.container);

    double along = kItemStart;
    // Captures the running position by reference, so each call gives the place of the item then
    // being laid out: 12, 58, 104 and so on.
    auto itemFrame = [&] {
      return side ? plat::CGRect{0, along, kItemSide, kItemSide} : plat::CGRect{along, 0, kItemSide, kItemSide};
    };
    if (peer->type() == 0) {
      // Image, target and label are given once, when the button is made. Later layouts only move
      // it.
      if (!inset.launch) {
        inset.launch = std::make_shared<LBButton>(itemFrame());
        inset.launch->setImage(switchToAppImage(), plat::kControlStateNormal);
        inset.launch->setTarget(this, [this](LBButton& b) { showPeer(b); }, unowned(peer));
        inset.launch->setAccessibilityLabel(formatted("Open %@", peer->displayName()));
        inset.container->addSubview(inset.launch);
      } else {
        inset.launch->setFrame(itemFrame());
      }
      along += kItemPitch;
    }
    std::set<uint32_t> currentTriggers;
    for (const auto& trigger : peer->triggers()) {
      currentTriggers.insert(trigger->numericIdentifier());
      // Buttons are told apart by this number alone, so it has to be unique among one app's
      // triggers; two with the same number would share a button.
      auto& button = inset.triggers[trigger->numericIdentifier()];
      if (!button) {
        button = std::make_shared<LBButton>(itemFrame());
        button->setTarget(this, [this](LBButton& b) { activateTrigger(b); }, trigger);
      } else {
        button->setFrame(itemFrame());
      }
      const int32_t state = trigger->state();
      plat::Image icon = trigger->icon();
      // The alternate state without an icon of its own keeps the normal icon, but still takes the
      // alternate colour.
      if (state == LBTriggerStateAlternate && !trigger->alternateIcon().isNull()) icon = trigger->alternateIcon();
      const plat::Color& color = state == LBTriggerStateAlternate ? trigger->alternateColor() : trigger->color();
      // Icons are drawn at half their size in whole points: 64 × 45 becomes 32 × 23, as std::round
      // takes 22.5 away from zero.
      const plat::CGSize normalSize{std::round(icon.size().width / 2), std::round(icon.size().height / 2)};
      button->setImage(cachedTriggerImage(icon, color, normalSize), plat::kControlStateNormal);
      const plat::Image selectedIcon = trigger->selectedIcon();
      const plat::Image& selectedSource = selectedIcon.isNull() ? trigger->icon() : selectedIcon;
      const plat::CGSize selectedSize =
          selectedIcon.isNull()
              ? normalSize
              : plat::CGSize{std::round(selectedIcon.size().width / 2), std::round(selectedIcon.size().height / 2)};
      button->setImage(cachedTriggerImage(selectedSource, trigger->selectedColor(), selectedSize),
                       plat::kControlStateSelected);
      // A state without a title of its own falls through to the normal title, and a trigger
      // without that gets an empty label.
      if (state == LBTriggerStateSelected && trigger->selectedTitle()) {
        button->setAccessibilityLabel(*trigger->selectedTitle());
      } else if (state == LBTriggerStateAlternate && trigger->alternateTitle()) {
        button->setAccessibilityLabel(*trigger->alternateTitle());
      } else {
        button->setAccessibilityLabel(trigger->title().value_or(""));
      }
      button->setAlpha(state == LBTriggerStateDisabled ? 0.5 : 1.0);
      button->setEnabled(state != LBTriggerStateDisabled);
      button->setSelected(state == LBTriggerStateSelected);
      inset.container->addSubview(button);
      along += kItemPitch;
    }
    // Moves past the inset, so the next app starts behind it: a column inset at y 48 with three
    // items is 153 high, ends at 201 and puts nextY at 205.
    nextX = inset.container->frame().maxX() + kGap;
    nextY = inset.container->frame().maxY() + kGap;
    // Has to wait until the loop above has collected every current number.
    for (auto it = inset.triggers.begin(); it != inset.triggers.end();) {
      if (currentTriggers.count(it->first)) {
        ++it;
        continue;
      }
      it->second->removeFromSuperview();
      it = inset.triggers.erase(it);
    }
  }

  // Step 5: sizing.
  plat::CGSize screen = plat::UIScreen::mainScreen().bounds().size;
  const plat::InterfaceOrientation o = plat::UIApplication::sharedApplication().statusBarOrientation();
  // The screen's bounds are taken as those of the upright device, so they are swapped for a
  // sideways one; the limits below then follow the way the user sees it.
  if (o != plat::InterfaceOrientation::Portrait && o != plat::InterfaceOrientation::PortraitUpsideDown)
    std::swap(screen.width, screen.height);
  const plat::CGSize content = side ? plat::CGSize{kDepth, nextY - kMargin} : plat::CGSize{nextX - kMargin, kDepth};
  // With the content size unchanged, the panel keeps its bounds and the scroll indicators don't
  // flash again.
  if (containerView_->contentSize() == content) return;
  const double contentLength = side ? content.height : content.width;
  bool scrolls;
  if (side) {
    // The column keeps 50 points free at its head. On a screen 480 high, nextY 205 gives length
    // 257, and content of 199 fits within 207. With nextY 500 the length is held to 430, and
    // content of 494 exceeds 380, so it scrolls and the panel is 58 deep.
    const double length = std::min(nextY + 52, screen.height - 50);
    scrolls = contentLength > length - 50;
    const double depth = scrolls ? kScrollingDepth : kDepth;
    panel->setBounds({0, 0, depth, length});
    containerView_->setFrame({0, 50, depth, length - 54});
  } else {
    // The row has no head to leave free. On a width of 320, nextX 205 gives length 207 for 199 of
    // content, while nextX 300 is held to 270 and its 294 of content scrolls.
    const double length = std::min(nextX + 2, screen.width - 50);
    scrolls = contentLength > length;
    const double depth = scrolls ? kScrollingDepth : kDepth;
    panel->setBounds({0, 0, length, depth});
    containerView_->setFrame({0, 0, length - 4, depth});
  }
  panel->updateContentStretch();
  // Stored after the frame is set; this is also the value the next layout compares against.
  containerView_->setContentSize(content);
  if (scrolls) containerView_->flashScrollIndicators();
}
