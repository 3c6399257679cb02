/*
 * Holds the buttons an app offers to its peers, and the copies a peer makes of them. A local
 * trigger keeps an icon, a title and a colour for each of three states and announces changes to
 * observers by key. It is flattened into a byte record, with icons replaced by numbers from the
 * resource host; the remote trigger parses that record and later fetches the icons by number from
 * its peer. The writer and the parser must agree on every offset, so a change to one needs the
 * same change in the other.
 */
#include "interapp/LBTrigger.h"

#include <algorithm>
#include <atomic>

#include "foundation/Format.h"
#include "foundation/TextEncoding.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPeerResourceManager.h"
#include "interapp/LBPort.h"
#include "interapp/LBPeerResources.h"
#include "interapp/internal/LBRecordBytes.h"
#include "interapp/databus/DBLog.h"

namespace {

// Identifiers of triggers without an assigned one: far above any number an
// app assigns, and never reused in a process.
std::atomic<uint32_t> gNextOwnIdentifier{0x80000000u};

// Which of the three per-state slots a state sets; -1 for none.
int slotOf(int32_t state) {
  switch (state) {
    case LBTriggerStateNormal: return 0;
    case LBTriggerStateSelected: return 1;
    case LBTriggerStateAlternate: return 2;
    default: return -1;
  }
}

}  // namespace

LBTrigger::LBTrigger(Block block)
    : storedColor_(plat::Color::white(0.5)),
      ownIdentifier_(gNextOwnIdentifier.fetch_add(1, std::memory_order_relaxed)),
      selectedColor_(plat::Color::white(0.2)),
      alternateColor_(plat::Color{0.37, 0.568, 0.106, 1.0}),
      block_(std::move(block)) {}

// Returns null for an unknown type, so callers must check the result.
std::shared_ptr<LBTrigger> LBTrigger::triggerWithSystemType(int64_t systemType, Block block) {
  auto trigger = std::make_shared<LBTrigger>(std::move(block));
  trigger->systemType_ = systemType;
  switch (systemType) {
    case LBTriggerTypeRecord:
      trigger->setIcon(LBEmbeddedImageNamed("Record.png"), LBTriggerStateNormal);
      trigger->setColor(plat::Color{0.749, 0, 0.067, 1.0}, LBTriggerStateSelected);
      trigger->setTitle("Start Recording", LBTriggerStateNormal);
      trigger->setTitle("Stop Recording", LBTriggerStateSelected);
      trigger->setTitle("Recording Primed", LBTriggerStateAlternate);
      break;
    case LBTriggerTypePlay:
      trigger->setIcon(LBEmbeddedImageNamed("Play.png"), LBTriggerStateNormal);
      trigger->setIcon(LBEmbeddedImageNamed("Pause.png"), LBTriggerStateSelected);
      // Setting this colour explicitly also marks it as chosen, so a later change of the selected
      // icon leaves it alone.
      trigger->setColor(plat::Color::white(0.5), LBTriggerStateSelected);
      trigger->setTitle("Start Playback", LBTriggerStateNormal);
      trigger->setTitle("Stop Playback", LBTriggerStateSelected);
      break;
    case LBTriggerTypeRewind:
      trigger->setIcon(LBEmbeddedImageNamed("Rewind.png"), LBTriggerStateNormal);
      trigger->setTitle("Rewind", LBTriggerStateNormal);
      break;
    default:
      DBLog("Warning: No such Linkbus trigger type");
      return nullptr;
  }
  return trigger;
}

std::shared_ptr<LBTrigger> LBTrigger::triggerWithTitle(std::string title, plat::Image icon, Block block) {
  auto trigger = std::make_shared<LBTrigger>(std::move(block));
  trigger->setTitle(std::move(title), LBTriggerStateNormal);
  trigger->setIcon(std::move(icon), LBTriggerStateNormal);
  return trigger;
}

void LBTrigger::setState(int32_t state) {
  // Setting the same state again notifies nobody. The value itself is not checked here.
  if (state_ == state) return;
  state_ = state;
  observers_.changed("state");
}

void LBTrigger::setIcon(plat::Image icon, int32_t state) {
  static constexpr const char* kKeys[] = {"icon", "selectedIcon", "alternateIcon"};
  const int slot = slotOf(state);
  if (slot < 0) {
    DBLog("Warning: Setting icon for this trigger state not supported");
    return;
  }
  plat::Image* icons[] = {&icon_, &selectedIcon_, &alternateIcon_};
  *icons[slot] = std::move(icon);
  observers_.changed(kKeys[slot]);
  // A selected icon already tells the states apart from the normal one, so the dark default (white
  // 0.2) gives way to the normal grey (0.5), unless a selected colour was set before.
  if (slot == 1 && !selectedColorSet_) {
    selectedColor_ = plat::Color::white(0.5);
    observers_.changed("selectedColor");
  }
}

void LBTrigger::setTitle(std::optional<std::string> title, int32_t state) {
  static constexpr const char* kKeys[] = {"title", "selectedTitle", "alternateTitle"};
  const int slot = slotOf(state);
  if (slot < 0) {
    DBLog("Warning: Setting title for this trigger state not supported");
    return;
  }
  std::optional<std::string>* titles[] = {&title_, &selectedTitle_, &alternateTitle_};
  *titles[slot] = std::move(title);
  observers_.changed(kKeys[slot]);
}

void LBTrigger::setColor(std::optional<plat::Color> color, int32_t state) {
  static constexpr const char* kKeys[] = {"color", "selectedColor", "alternateColor"};
  const int slot = slotOf(state);
  if (slot < 0) {
    DBLog("Warning: Setting color for this trigger state not supported");
    return;
  }
  std::optional<plat::Color>* colors[] = {&storedColor_, &selectedColor_, &alternateColor_};
  *colors[slot] = color;
  // Setting an empty colour counts too: from then on a new selected icon no longer replaces it.
  if (slot == 1) selectedColorSet_ = true;
  observers_.changed(kKeys[slot]);
}

// Components are clamped and then truncated, not rounded: 0.5 becomes 127, while a missing colour
// gives 128.
std::array<uint8_t, 3> LBTrigger::extractComponentsFromColor(const std::optional<plat::Color>& color) {
  if (!color) return {128, 128, 128};
  auto byte = [](double component) { return static_cast<uint8_t>(std::clamp(component, 0.0, 1.0) * 255.0); };
  return {byte(color->r), byte(color->g), byte(color->b)};
}

// Layout by offset: header length 0, identifier 2, control type 6, state 7, three icon numbers
// from 8, three colours from 20, three title lengths from 29, texts from 35. A lone title "Rewind"
// thus makes 41 bytes. Without a host the icon numbers are 0, meaning no icon.
std::optional<std::vector<uint8_t>> LBTrigger::dataRepresentationWithResourceHost(LBPeerResourceHost* host) const {
  const std::string* titles[3];
  const std::string none;
  const std::optional<std::string>* stored[] = {&title_, &selectedTitle_, &alternateTitle_};
  for (int i = 0; i < 3; ++i) {
    titles[i] = stored[i]->has_value() ? &**stored[i] : &none;
    // A title length has 16 bits in the record. Checking here, before any icon is cached, means a
    // refused trigger leaves nothing with the host.
    if (titles[i]->size() > 0xFFFF) return std::nullopt;
  }
  std::vector<uint8_t> record;
  LBPutLittleEndian(record, kRecordHeaderLength, 2);
  LBPutLittleEndian(record, numericIdentifier(), 4);
  record.push_back(controlType());
  record.push_back(static_cast<uint8_t>(state_));
  for (const plat::Image* icon : {&icon_, &selectedIcon_, &alternateIcon_})
    LBPutLittleEndian(record, host && !icon->isNull() ? host->cacheImage(*icon) : 0, 4);
  // An animated trigger shows a colour of its own; the stored one is what
  // the record carries (none for it: 128s).
  const std::optional<plat::Color> normal = controlType() == 1 ? std::nullopt : storedColor_;
  // An unset selected or alternate colour repeats the normal one.
  for (const auto& color : {normal, selectedColor_ ? selectedColor_ : normal,
                            alternateColor_ ? alternateColor_ : normal}) {
    const auto bytes = extractComponentsFromColor(color);
    record.insert(record.end(), bytes.begin(), bytes.end());
  }
  for (const std::string* title : titles) LBPutLittleEndian(record, static_cast<uint32_t>(title->size()), 2);
  for (const std::string* title : titles) record.insert(record.end(), title->begin(), title->end());
  return record;
}

std::shared_ptr<LBAnimatedTrigger> LBAnimatedTrigger::animatedTriggerWithTitle(std::string title,
                                                                               plat::Image initialIcon, Block block) {
  auto trigger = std::make_shared<LBAnimatedTrigger>(std::move(block));
  trigger->setTitle(std::move(title), LBTriggerStateNormal);
  trigger->setIcon(std::move(initialIcon), LBTriggerStateNormal);
  return trigger;
}

// Drops the grey the base class starts with, so an animated trigger has no stored normal colour
// until one is set.
LBAnimatedTrigger::LBAnimatedTrigger(Block block) : LBTrigger(std::move(block)) { storedColor_.reset(); }

// Registering a frame under a known identifier replaces it, but the icon shown changes only at the
// next setCurrentFrameIdentifier.
void LBAnimatedTrigger::registerNewFrame(plat::Image frame, uint32_t identifier) {
  frames_[identifier] = std::move(frame);
}

plat::Image LBAnimatedTrigger::frameForIdentifier(uint32_t identifier) const {
  const auto found = frames_.find(identifier);
  return found == frames_.end() ? plat::Image() : found->second;
}

void LBAnimatedTrigger::setCurrentFrameIdentifier(uint32_t identifier) {
  // The identifier is kept even when no such frame exists; the icon then stays as it was.
  currentFrameIdentifier_ = identifier;
  const auto found = frames_.find(identifier);
  if (found == frames_.end()) {
    DBLog("Warning: No such animated trigger frame for identifier %ld", static_cast<long>(identifier));
    return;
  }
  setIcon(found->second, LBTriggerStateNormal);
}

void LBAnimatedTrigger::setAnimatedColor(std::optional<plat::Color> color) {
  animatedColor_ = color;
  // Uses the same key as the normal colour, so observers of "color" hear of both.
  observers().changed("color");
}

std::shared_ptr<LBRemoteTrigger> LBRemoteTrigger::remoteTriggerWithPeer(LBPeer* peer,
                                                                        std::span<const uint8_t> record) {
  // Guards the fixed offsets read below; the title lengths are checked separately once they are
  // known.
  if (record.size() < LBTrigger::kRecordHeaderLength) return nullptr;
  // Titles start where the record says its header ends, so a longer header can still be read.
  const size_t header = LBReadLittleEndian(record, 0, 2);
  size_t lengths[3];
  size_t total = header;
  for (int i = 0; i < 3; ++i) {
    lengths[i] = LBReadLittleEndian(record, 29 + size_t(i) * 2, 2);
    total += lengths[i];
  }
  // Control types other than 0 and 1 are refused, as are titles that run past the record.
  if (total > record.size() || record[6] >= 2) return nullptr;
  auto trigger = std::make_shared<LBRemoteTrigger>();
  trigger->peer_ = peer;
  trigger->numericIdentifier_ = LBReadLittleEndian(record, 2, 4);
  trigger->state_ = record[7];
  for (int i = 0; i < 3; ++i) {
    trigger->iconIDs_[size_t(i)] = LBReadLittleEndian(record, 8 + size_t(i) * 4, 4);
    const size_t at = 20 + size_t(i) * 3;
    trigger->colors_[size_t(i)] = plat::Color{record[at] / 255.0, record[at + 1] / 255.0, record[at + 2] / 255.0, 1.0};
  }
  size_t at = header;
  for (int i = 0; i < 3; ++i) {
    // An empty title is left unset, since the record cannot tell it from a missing one.
    if (lengths[i] > 0) {
      trigger->titles_[size_t(i)] = plat::decodeText(
          std::string_view(reinterpret_cast<const char*>(record.data() + at), lengths[i]), "UTF-8");
    }
    // Advances for empty titles too, keeping the position in step with the lengths.
    at += lengths[i];
  }
  return trigger;
}

// Updates this trigger in place from a newer record, so its observers stay attached and hear only
// of values that differ. Each change is announced as soon as it is stored, before later slots and
// the state are copied. Peer and identifier are not taken over.
void LBRemoteTrigger::takeValuesFrom(const LBRemoteTrigger& other) {
  static constexpr const char* kIconKeys[] = {"icon", "selectedIcon", "alternateIcon"};
  static constexpr const char* kTitleKeys[] = {"title", "selectedTitle", "alternateTitle"};
  static constexpr const char* kColorKeys[] = {"color", "selectedColor", "alternateColor"};
  for (size_t i = 0; i < 3; ++i) {
    if (iconIDs_[i] != other.iconIDs_[i]) {
      iconIDs_[i] = other.iconIDs_[i];
      observers_.changed(kIconKeys[i]);
    }
    if (titles_[i] != other.titles_[i]) {
      titles_[i] = other.titles_[i];
      observers_.changed(kTitleKeys[i]);
    }
    if (!(colors_[i] == other.colors_[i])) {
      colors_[i] = other.colors_[i];
      observers_.changed(kColorKeys[i]);
    }
  }
  if (state_ != other.state_) {
    state_ = other.state_;
    observers_.changed("state");
  }
}

bool LBRemoteTrigger::sameTrigger(const LBRemoteTrigger& other) const {
  return peer_ == other.peer_ && numericIdentifier_ == other.numericIdentifier_;
}

// Built from the same two things sameTrigger compares. The identifier is printed as signed, so
// 0x80000000 appears as -2147483648; without a peer, trigger 5 hashes "0:5".
size_t LBRemoteTrigger::hashValue() const {
  return LBStringHash(plat::format("%lu:%d", static_cast<unsigned long>(peer_ ? peer_->hashValue() : 0),
                                   static_cast<int>(numericIdentifier_)));
}

plat::Image LBRemoteTrigger::iconWithID(uint32_t id) const {
  // Number 0 is what the record writer puts for a missing icon, so nothing is requested for it.
  if (id == 0 || !peer_) return {};
  return LBPeerResourceManager::sharedManager().imageResourceWithID(id, peer_);
}
