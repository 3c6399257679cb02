/*
 * Decides whether the login tooltip appears and with what text. presentInView() goes straight to
 * the base class when forced; otherwise it asks for the app settings, takes the message from them,
 * lets the delegate overrule their decision, and then shows the tooltip or reports that it will
 * not appear. The forced path calls no login tooltip delegate method and leaves the message as it
 * is.
 */
#include "plaza/dialogs/PZLoginTooltipView.h"

#include "plaza/core/PZFetchedAppSettings.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"

PZLoginTooltipView::PZLoginTooltipView()
    : PZTooltipView(std::nullopt, PZUtility::localizedStringForKey(kMessageKey, kDefaultMessage), PZTooltipStyleBlue) {}

std::shared_ptr<PZLoginTooltipView> PZLoginTooltipView::create() { return std::make_shared<PZLoginTooltipView>(); }

void PZLoginTooltipView::presentInView(plat::UIView& view, plat::CGPoint arrowPosition, uint64_t direction) {
  if (forceDisplay_) {
    PZTooltipView::presentInView(view, arrowPosition, direction);
    return;
  }
  // Weak, since the answer may come after the host view or the tooltip has gone.
  std::weak_ptr<plat::UIView> weakView = view.shared_from_this();
  std::weak_ptr<plat::UIView> weakSelf = shared_from_this();
  PZUtility::fetchAppSettings(
      PZSettings::defaultAppID().value_or(""),
      [weakView, weakSelf, arrowPosition, direction](const std::shared_ptr<const PZFetchedAppSettings>& settings,
                                                     const std::optional<plat::Error>&) {
        auto alive = weakSelf.lock();
        auto host = weakView.lock();
        if (!alive) return;
        auto& tooltip = static_cast<PZLoginTooltipView&>(*alive);
        tooltip.setMessage(settings ? settings->loginTooltipContent() : std::nullopt);
        // Without settings this starts as false, but the delegate may still turn it to true.
        bool appear = settings && settings->enableLoginTooltip() && !PZSettings::isPlatformCompatibilityEnabled();
        auto delegate = tooltip.delegate_.lock();
        if (delegate && delegate->answersShouldAppear()) appear = delegate->loginTooltipViewShouldAppear(tooltip, appear);
        if (appear && host) {
          tooltip.PZTooltipView::presentInView(*host, arrowPosition, direction);
          // The delegate is told after the base class has been asked to present.
          if (delegate) delegate->loginTooltipViewWillAppear(tooltip);
        } else if (delegate) {
          delegate->loginTooltipViewWillNotAppear(tooltip);
        }
      });
}
