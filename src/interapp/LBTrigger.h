#pragma once
// Triggers: remote-control buttons an app offers the other apps on the Data
// Bus. LBTrigger is one of this app's own, with its action; LBAnimatedTrigger
// one whose icon steps through registered frames; LBRemoteTrigger another
// app's trigger as read from its trigger record.
//
// Trigger record (little-endian): header length (2 bytes, 35), numeric
// identifier (4), control type (1: 0 button, 1 animated), state (1), the
// icon, selected-icon and alternate-icon resource numbers (4 each), the
// normal, selected and alternate colours (red, green, blue bytes each; 128
// for no colour), the UTF-8 byte lengths of the three titles (2 each); the
// titles from the header length on. Main thread.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/Color.h"
#include "graphics/Image.h"
#include "interapp/LBChangeObservers.h"

class LBPeer;
class LBPeerResourceHost;
class LBPort;

enum LBTriggerState : int32_t {
  LBTriggerStateNormal = 0,
  LBTriggerStateSelected = 1,
  LBTriggerStateDisabled = 2,
  LBTriggerStateAlternate = 3,
};

enum LBTriggerSystemType : int64_t {
  LBTriggerTypeNone = 0,
  LBTriggerTypeRecord = 1,
  LBTriggerTypePlay = 2,
  LBTriggerTypeRewind = 3,
};

class LBTrigger {
 public:
  static constexpr size_t kRecordHeaderLength = 35;
  // Called with the trigger and this app's ports connected to the app that
  // pressed it.
  using Block = std::function<void(LBTrigger& trigger, const std::vector<LBPort*>& ports)>;

  // A record, play or rewind trigger; null (logged) for another type.
  static std::shared_ptr<LBTrigger> triggerWithSystemType(int64_t systemType, Block block);
  static std::shared_ptr<LBTrigger> triggerWithTitle(std::string title, plat::Image icon, Block block);
  // Default colours: white 0.5, selected white 0.2, alternate a dark green.
  explicit LBTrigger(Block block);
  virtual ~LBTrigger() = default;
  LBTrigger(const LBTrigger&) = delete;
  LBTrigger& operator=(const LBTrigger&) = delete;

  virtual uint8_t controlType() const { return 0; }
  // The record; none when a title is over 65535 bytes (its length field
  // would wrap). Icons are numbered by the host (null: none).
  std::optional<std::vector<uint8_t>> dataRepresentationWithResourceHost(LBPeerResourceHost* host) const;
  // A colour's red, green and blue bytes (component × 255, truncated); 128
  // each for no colour.
  static std::array<uint8_t, 3> extractComponentsFromColor(const std::optional<plat::Color>& color);

  // For the states 0, 1 and 3; another state is logged and changes nothing.
  void setIcon(plat::Image icon, int32_t state);
  void setTitle(std::optional<std::string> title, int32_t state);
  void setColor(std::optional<plat::Color> color, int32_t state);

  // The assigned identifier, or a number of this object's own, fixed for its
  // life, that no assigned one (small numbers such as the bypass trigger's
  // 1) meets.
  uint32_t numericIdentifier() const { return assignedIdentifier_ ? assignedIdentifier_ : ownIdentifier_; }
  void setNumericIdentifier(uint32_t identifier) { assignedIdentifier_ = identifier; }
  int32_t state() const { return state_; }
  void setState(int32_t state);
  int64_t systemType() const { return systemType_; }
  const std::optional<std::string>& title() const { return title_; }
  const std::optional<std::string>& selectedTitle() const { return selectedTitle_; }
  const std::optional<std::string>& alternateTitle() const { return alternateTitle_; }
  const plat::Image& icon() const { return icon_; }
  const plat::Image& selectedIcon() const { return selectedIcon_; }
  const plat::Image& alternateIcon() const { return alternateIcon_; }
  // The colour of state 0 as shown; an animated trigger keeps its own.
  virtual std::optional<plat::Color> color() const { return storedColor_; }
  const std::optional<plat::Color>& selectedColor() const { return selectedColor_; }
  const std::optional<plat::Color>& alternateColor() const { return alternateColor_; }
  const Block& block() const { return block_; }

  // Keys: "state", "title", "selectedTitle", "alternateTitle", "color",
  // "selectedColor", "alternateColor", "icon", "selectedIcon", "alternateIcon".
  LBChangeObservers& observers() { return observers_; }

 protected:
  // The stored colour of state 0, which records carry.
  std::optional<plat::Color> storedColor_;

 private:
  bool selectedColorSet_ = false;
  int32_t state_ = LBTriggerStateNormal;
  uint32_t assignedIdentifier_ = 0;
  uint32_t ownIdentifier_;
  plat::Image icon_, selectedIcon_, alternateIcon_;
  std::optional<std::string> title_, selectedTitle_, alternateTitle_;
  std::optional<plat::Color> selectedColor_, alternateColor_;
  Block block_;
  int64_t systemType_ = LBTriggerTypeNone;
  LBChangeObservers observers_;
};

class LBAnimatedTrigger : public LBTrigger {
 public:
  static std::shared_ptr<LBAnimatedTrigger> animatedTriggerWithTitle(std::string title, plat::Image initialIcon,
                                                                     Block block);
  explicit LBAnimatedTrigger(Block block);

  uint8_t controlType() const override { return 1; }
  void registerNewFrame(plat::Image frame, uint32_t identifier);
  plat::Image frameForIdentifier(uint32_t identifier) const;
  // Shows the frame registered under `identifier` as the icon; logged and
  // kept otherwise.
  void setCurrentFrameIdentifier(uint32_t identifier);
  uint32_t currentFrameIdentifier() const { return currentFrameIdentifier_; }
  std::optional<plat::Color> color() const override { return animatedColor_; }
  void setAnimatedColor(std::optional<plat::Color> color);

 private:
  uint32_t currentFrameIdentifier_ = 0;
  std::optional<plat::Color> animatedColor_;
  std::map<uint32_t, plat::Image> frames_;
};

class LBRemoteTrigger {
 public:
  // A trigger of `peer` from its record; null for a record shorter than its
  // header, titles running past its end, or a control type of 2 or more.
  static std::shared_ptr<LBRemoteTrigger> remoteTriggerWithPeer(LBPeer* peer, std::span<const uint8_t> record);

  // Copies the icon numbers, titles, colours and state, each only when it
  // differs; the peer, the identifier and lastStateUpdate stay.
  void takeValuesFrom(const LBRemoteTrigger& other);
  // The same peer and numeric identifier.
  bool sameTrigger(const LBRemoteTrigger& other) const;
  size_t hashValue() const;

  LBPeer* peer() const { return peer_; }
  uint32_t numericIdentifier() const { return numericIdentifier_; }
  int32_t state() const { return state_; }
  uint32_t iconID() const { return iconIDs_[0]; }
  uint32_t selectedIconID() const { return iconIDs_[1]; }
  uint32_t alternateIconID() const { return iconIDs_[2]; }
  // The pictures of those numbers from the shared peer resource manager's
  // caches; null for none or until loaded.
  plat::Image icon() const { return iconWithID(iconIDs_[0]); }
  plat::Image selectedIcon() const { return iconWithID(iconIDs_[1]); }
  plat::Image alternateIcon() const { return iconWithID(iconIDs_[2]); }
  const std::optional<std::string>& title() const { return titles_[0]; }
  const std::optional<std::string>& selectedTitle() const { return titles_[1]; }
  const std::optional<std::string>& alternateTitle() const { return titles_[2]; }
  const plat::Color& color() const { return colors_[0]; }
  const plat::Color& selectedColor() const { return colors_[1]; }
  const plat::Color& alternateColor() const { return colors_[2]; }
  // Media time (host seconds) of the last update message applied.
  double lastStateUpdate() const { return lastStateUpdate_; }
  void setLastStateUpdate(double seconds) { lastStateUpdate_ = seconds; }

  LBChangeObservers& observers() { return observers_; }

 private:
  plat::Image iconWithID(uint32_t id) const;
  std::array<uint32_t, 3> iconIDs_{};
  int32_t state_ = 0;
  uint32_t numericIdentifier_ = 0;
  LBPeer* peer_ = nullptr;
  std::array<std::optional<std::string>, 3> titles_;
  std::array<plat::Color, 3> colors_{};
  double lastStateUpdate_ = 0;
  LBChangeObservers observers_;
};
