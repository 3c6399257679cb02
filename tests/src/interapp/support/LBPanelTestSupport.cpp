/*
 * Puts a connection panel on a simulated screen and plays both its app and its user. The fixture
 * builds windows and panel on a virtual clock, and the controller holds the state the panel reads
 * and announces changes by notification. Apps are made from metadata records, with their icons
 * written to the peer resource cache and decoded before the app is handed over. Touches are given
 * in screen coordinates, go to the window that takes them and stay with it until the finger lifts.
 * The fixture owns the peers, while the controller lists them by raw pointer.
 */
#include "LBPanelTestSupport.h"

#include <algorithm>
#include <filesystem>

#include "foundation/RunLoop.h"
#include "graphics/GraphicsContext.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPeerResourceHost.h"
#include "interapp/LBPeerResourceManager.h"
#include "interapp/LBPort.h"
#include "interapp/LBTrigger.h"
#include "interapp/databus/DBPeer.h"
#include "interapp/panel/LBButton.h"
#include "sys/HostTime.h"
#include "testsupport/RunLoopWait.h"
#include "ui/UIApplication.h"
#include "ui/UIScreen.h"
#include "ui/UIScrollView.h"

namespace lbtest {

void run(double seconds) { plat::RunLoop::main().runFor(seconds); }

PanelController::PanelController() : self(LBPeer::localStandInPeerWithName("Zelvo", "zelvo://")) {}

// The flag changes before the post, so an observer that asks connected() while it is being
// notified reads the new state.
void PanelController::setConnected(bool connected) {
  connectedFlag = connected;
  post();
}

// The sender is this controller, the same pointer notificationObject() gives, so observers that
// filter on that object receive it. Call it after editing peers or ports directly, since those
// vectors announce nothing themselves.
void PanelController::post() const {
  plat::NotificationCenter::defaultCenter().post("LBConnectionsChangedNotification", this);
}

void PanelController::postAttributesChanged() const {
  plat::NotificationCenter::defaultCenter().post("LBPeerAttributesChangedNotification", this);
}

// The clock turns virtual before the windows and the panel exist, so none of their motions begins
// on real time. The application, the screen and the resource manager are shared by the whole
// process and are put into a known state before the panel is made.
PanelFixture::PanelFixture() {
  plat::Clock::useVirtualTime();
  plat::UIApplication::sharedApplication().reset();
  plat::UIScreen::mainScreen().configure({320, 480}, 2.0);
  LBPeerResourceManager::sharedManager().memoryWarning();
  appWindow = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  appWindow->makeKeyAndVisible();
  panel = std::make_unique<LBLinkbusConnectionPanel>(controller);
  auto& center = plat::NotificationCenter::defaultCenter();
  // Both observers filter on the controller's address and capture this, so their tokens are kept
  // for the destructor to remove.
  tokens_.push_back(center.addObserverForName(LBConnectionPanelShownNotification, &controller,
                                              [this](const plat::Notification&) { ++shown; }));
  tokens_.push_back(center.addObserverForName(LBConnectionPanelHiddenNotification, &controller,
                                              [this](const plat::Notification&) { ++hidden; }));
}

PanelFixture::~PanelFixture() {
  // The observers go first: their closures point into this fixture, and taking the panel down
  // could still post to them.
  for (const auto& token : tokens_) plat::NotificationCenter::defaultCenter().removeObserver(token);
  panel.reset();
  appWindow.reset();
  plat::RunLoop::main().runFor(1);  // the motions' last steps
  plat::UIApplication::sharedApplication().reset();
  LBPeerResourceManager::sharedManager().memoryWarning();
  // Real time returns last, so the second run above passes on the virtual clock instead of being
  // waited out.
  plat::Clock::useRealTime();
}

void PanelFixture::connect(bool settle) {
  controller.setConnected(true);
  // Without settle no time passes here, which leaves the test at the start of the slide.
  if (settle) plat::RunLoop::main().runFor(LBLinkbusConnectionPanel::kSlideDuration);
}

void PanelFixture::pushAway() {
  const plat::CGPoint handle = handlePoint();
  // The push goes toward smaller x when position() is 1 and toward larger x otherwise.
  const double outward = panel->position() == 1 ? -1 : 1;
  // The handle's place is read once, before the touch, because the panel may follow the finger.
  // The finger covers 6 points and then 2 more in steps of 0.01 s, so the last stretch runs at 200
  // points a second, and it lifts where it last moved. The run loop is not run after the release,
  // so the caller has to let the panel finish.
  screenDown(handle);
  plat::RunLoop::main().runFor(0.01);
  screenMove({handle.x + 6 * outward, handle.y});
  plat::RunLoop::main().runFor(0.01);
  screenMove({handle.x + 8 * outward, handle.y});
  screenUp({handle.x + 8 * outward, handle.y});
}

LBPeer* PanelFixture::addStandIn(const std::string& name) {
  // The fixture keeps the ownership. The raw pointer returned stays good while later peers are
  // added, as the vector moves its shared pointers and not the peers.
  peers_.push_back(LBPeer::localStandInPeerWithName(name, ""));
  return peers_.back().get();
}

plat::Image PanelFixture::triggerIcon(double side) {
  // Two pixels a point: the default side of 30 gives 60 by 60 pixels, a disc 26 points wide and a
  // notch over x 15 to 30, y 0 to 10. The notch makes the shape lopsided, so a turned or mirrored
  // icon looks different.
  plat::Image image(int(side * 2), int(side * 2), 2.0);
  plat::GraphicsContext ctx(image);
  ctx.setFillColor(plat::Color{1, 1, 1, 1});
  ctx.fillEllipseInRect({2, 2, side - 4, side - 4});
  ctx.clearRect({side / 2, 0, side / 2, side / 3});
  return image;
}

plat::Image PanelFixture::appIcon(const plat::Color& color) {
  // 114 pixels at scale 2 are 57 points. The disc runs from 16 to 41, centred at 28.5, and lets a
  // fifth of the app's colour through.
  plat::Image image(114, 114, 2.0);
  plat::GraphicsContext ctx(image);
  ctx.setFillColor(color);
  ctx.fillRect({0, 0, 57, 57});
  ctx.setFillColor(plat::Color{1, 1, 1, 0.8});
  ctx.fillEllipseInRect({16, 16, 25, 25});
  return image;
}

// Appends to icons and iconIDs in the order of specs, so equal indices belong together; cacheIcons
// relies on that pairing.
DBMetadata PanelFixture::localAppRecord(const std::string& name, const std::vector<TriggerSpec>& specs,
                                        std::vector<plat::Image>& icons, std::vector<uint32_t>& iconIDs) {
  LBPeerResourceHost host;
  std::vector<std::shared_ptr<LBTrigger>> triggers;
  for (const TriggerSpec& spec : specs) {
    auto trigger = LBTrigger::triggerWithTitle(spec.title, spec.icon.isNull() ? triggerIcon() : spec.icon, {});
    trigger->setNumericIdentifier(spec.identifier);
    trigger->setColor(spec.color, LBTriggerStateNormal);
    trigger->setState(spec.state);
    triggers.push_back(trigger);
  }
  DBMetadata metadata = LBPeer::registrationMetadata("app://", name, triggers, {}, {}, {}, false, &host);
  metadata["deviceID"] = {'d', 'e', 'v'};
  // The IDs come from the same host the record was made with, so they belong to its numbering. The
  // trigger's own icon is asked for, not the spec's, because a null spec icon was replaced by the
  // default one.
  for (const auto& trigger : triggers) {
    icons.push_back(trigger->icon());
    iconIDs.push_back(host.cacheImage(trigger->icon()));
  }
  return metadata;
}

void PanelFixture::cacheIcons(const LBPeer& peer, const std::vector<plat::Image>& icons,
                              const std::vector<uint32_t>& iconIDs) {
  auto& manager = LBPeerResourceManager::sharedManager();
  std::filesystem::create_directories(manager.cachePath());
  // ID 1 is the app's own icon. It is written only while the manager has none for this peer, so
  // publishing again leaves the first one in place.
  if (manager.imageResourceWithID(1, &peer).isNull()) {
    EXPECT_TRUE(appIcon(plat::Color{0.2, 0.45, 0.85, 1}).writePNG(manager.pathForResourceWithID(1, peer)));
  }
  for (size_t i = 0; i < icons.size(); ++i)
    EXPECT_TRUE(icons[i].writePNG(manager.pathForResourceWithID(iconIDs[i], peer)));
  std::vector<uint32_t> all = iconIDs;
  all.push_back(1);
  // The files must all be written by now, since the wait looks each ID up and has them decoded.
  awaitDecodedIcons(peer, all);
}

void awaitDecodedIcons(const LBPeer& peer, const std::vector<uint32_t>& all) {
  // Into memory, as the panel finds them once their files are decoded (off
  // the main thread, in real time whatever the clock).
  auto& manager = LBPeerResourceManager::sharedManager();
  // The results are dropped because a picture may not be there yet; the lookup is what sets the
  // decoding going, and the wait below watches it finish.
  for (const uint32_t id : all) (void)manager.imageResourceWithID(id, &peer);
  EXPECT_TRUE(testsupport::runMainLoopUntilInRealTime([&] {
    return std::none_of(all.begin(), all.end(), [&](uint32_t id) { return manager.isDecodingFromFile(id, peer); });
  })) << "the icons decoded from their files";
}

LBPeer* PanelFixture::addLocalApp(const std::string& name, const std::vector<TriggerSpec>& specs, bool connected,
                                  DBLocalEndpoint* endpoint, const std::string& endpointName, uint16_t port) {
  std::vector<plat::Image> icons;
  std::vector<uint32_t> ids;
  const DBMetadata metadata = localAppRecord(name, specs, icons, ids);
  const std::string serviceName = endpointName.empty() ? name : endpointName;
  auto dbPeer = DBPeer::createWithService(dbtest::service(serviceName, "127.0.0.1", port, metadata), endpoint);
  EXPECT_TRUE(dbPeer);
  // The peer has to exist before its icons are cached, since the cache path is worked out from the
  // peer.
  peers_.push_back(LBPeer::peerWithDBPeer(dbPeer));
  LBPeer* peer = peers_.back().get();
  cacheIcons(*peer, icons, ids);
  // The app joins the list with its icons already decoded. No notification goes out, so the panel
  // hears of it through connect() or controller.post().
  if (connected) controller.peers.push_back(peer);
  return peer;
}

// The record carries the display name and the service the peer's name; the two can differ when the
// app was added with an endpoint name. The new icons are cached before the service is replaced, so
// whoever reacts to the new record finds its pictures.
void PanelFixture::republish(LBPeer& peer, const std::vector<TriggerSpec>& specs) {
  std::vector<plat::Image> icons;
  std::vector<uint32_t> ids;
  const DBMetadata metadata = localAppRecord(peer.displayName(), specs, icons, ids);
  cacheIcons(peer, icons, ids);
  ASSERT_TRUE(peer.peer()->setNetService(dbtest::service(peer.name(), "127.0.0.1", 0, metadata)));
}

LBPeer* PanelFixture::addRemoteApp(const std::string& name, int outputs) {
  // This vector owns the ports while raw lends them to the record. Both end with this function,
  // and only the metadata goes on.
  std::vector<std::unique_ptr<LBPort>> ports;
  std::vector<LBPort*> raw;
  for (int i = 0; i < outputs; ++i) {
    ports.push_back(std::make_unique<LBPort>(nullptr, "Out " + std::to_string(i), "Out", LBPortTypeOutput));
    raw.push_back(ports.back().get());
  }
  DBMetadata metadata = LBPeer::registrationMetadata("app://", name, {}, {}, raw, {}, false, nullptr);
  // A documentation address (never routed) makes the app count as on another
  // device. Made without a local endpoint, the peer has no socket and no
  // message port, so nothing can leave for that address: a send is refused.
  auto dbPeer = DBPeer::createWithService(dbtest::service(name, "192.0.2.7", 5000, metadata), nullptr);
  EXPECT_TRUE(dbPeer);
  // EXPECT_TRUE does not end the function, so a null peer has to be kept away from the calls
  // below.
  if (dbPeer) {
    EXPECT_EQ(dbPeer->type(), DBPeer::TypeNetwork);
    // The send counts are not tied to one peer, so the probe is judged by the rise in failures and
    // not by their total.
    const uint64_t failedBefore = DBPeerSendCounts().failed;
    const uint8_t probe[3] = {1, 1, 0};
    DBPeerSendMessage(dbPeer.get(), probe, sizeof probe);
    EXPECT_GT(DBPeerSendCounts().failed, failedBefore);
  }
  peers_.push_back(LBPeer::peerWithDBPeer(dbPeer));
  controller.peers.push_back(peers_.back().get());
  return peers_.back().get();
}

LBButton& PanelFixture::peerButton(size_t index) const {
  std::vector<LBButton*> buttons;
  for (const auto& [key, button] : panel->peerButtons()) buttons.push_back(button.get());
  // The sum of x and y orders the buttons along a row and along a column alike: buttons at x 10
  // and y 0, 60, 120 give 10, 70, 130. An index past the last button makes at() throw, which fails
  // the test.
  std::sort(buttons.begin(), buttons.end(), [](LBButton* a, LBButton* b) {
    return a->frame().minY() + a->frame().minX() < b->frame().minY() + b->frame().minX();
  });
  return *buttons.at(index);
}

// Goes from view to window, then through the window's own transform to the screen, so it also
// holds for a window that is turned or moved. A view in no window gets its converted point back
// without that last step.
plat::CGPoint PanelFixture::screenPointOf(const plat::UIView& view, plat::CGPoint inView) const {
  const plat::CGPoint inWindow = view.convertPointToView(inView, nullptr);
  const plat::UIWindow* window = view.window();
  return window ? window->transformToSuperview().apply(inWindow) : inWindow;
}

// Aims at the button's middle but goes through the window lookup, so a window lying over the
// button gets the tap instead.
void PanelFixture::tapPeerButton(size_t index) {
  const LBButton& button = peerButton(index);
  tapScreen(screenPointOf(button, {button.bounds().midX(), button.bounds().midY()}));
}

void PanelFixture::tapScreen(plat::CGPoint p) {
  screenDown(p);
  screenUp(p);
}

plat::CGPoint PanelFixture::handlePoint() const {
  const auto& view = panel->existingView();
  // Before the panel has a view there is no handle, and the result is the screen's origin.
  if (!view) return {};
  return screenPointOf(*view->handleView(), {25, 25});
}

void PanelFixture::screenDown(plat::CGPoint p) {
  plat::CGPoint inWindow;
  // The window is looked up once a gesture and remembered, so later moves reach it even when the
  // finger has left it. When no window takes the touch, the moves and the release do nothing.
  touching_ = plat::UIWindow::windowTakingTouch(p, &inWindow);
  if (touching_) touching_->touchDown(inWindow);
}

void PanelFixture::screenMove(plat::CGPoint p) {
  // The inverse is taken afresh for each event, so a window whose transform changes during the
  // gesture still gets the point in its current coordinates.
  if (touching_) touching_->touchMove(touching_->transformToSuperview().inverted().apply(p));
}

void PanelFixture::screenUp(plat::CGPoint p) {
  if (touching_) touching_->touchUp(touching_->transformToSuperview().inverted().apply(p));
  // The gesture is over: a move before the next screenDown is dropped.
  touching_ = nullptr;
}

void PanelFixture::secondFingerDown(plat::CGPoint p) {
  // Goes to the window holding the first finger, with no lookup of its own, and does nothing when
  // no finger is down.
  if (touching_) touching_->secondTouchDown(touching_->transformToSuperview().inverted().apply(p));
}

}  // namespace lbtest
