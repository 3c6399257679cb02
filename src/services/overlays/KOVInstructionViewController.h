#pragma once
// The library's ready-made host of the instruction overlay for screens that
// do not manage one themselves: it owns a portrait and a landscape overlay,
// shows a page in a view, carries the page to the other overlay when the
// interface turns (while an overlay shows), and answers the overlays' close
// and help notifications. One shared controller lives for the process. Main
// thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include "services/overlays/KOVInstructionView.h"
#include "ui/UIViewController.h"

class KOVInstructionViewControllerDelegate {
 public:
  virtual ~KOVInstructionViewControllerDelegate() = default;
  virtual void instructionLoadedWithView(KOVInstructionView&) {}
  virtual void instructionClosed() {}
  virtual void adjustLoadedView(KOVInstructionView&, plat::InterfaceOrientation) {}
};

class KOVInstructionViewController : public plat::UIViewController {
 public:
  static KOVInstructionViewController& sharedInstructionController();
  ~KOVInstructionViewController() override;

  // Pages of the settings hub's steps, in the root controller's view.
  void showInstructions();
  void showWhatsNew();
  void showIntroduction();
  void show(int32_t iid);
  void showInView(const std::shared_ptr<plat::UIView>& view, int32_t iid);

  // Answers to the notifications.
  void closeInstructions();
  void instructionGetMoreHelp();
  void orientationChanged();

  KOVInstructionViewControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(KOVInstructionViewControllerDelegate* d) { delegate_ = d; }  // not owned
  KOVInstructionView& viewInstruction() { return *viewInstruction_; }
  KOVInstructionView& viewInstructionH() { return *viewInstructionH_; }
  bool isHorizontaled() const { return isHorizontaled_; }
  bool isInstrShowed() const { return isInstrShowed_; }

  // Where the interface's orientation is read (the root controller's, by
  // default; none without a root controller).
  static void setStatusBarOrientationSource(std::function<int()> source);

 private:
  KOVInstructionViewController();
  KOVInstructionView& current() { return isHorizontaled_ ? *viewInstructionH_ : *viewInstruction_; }

  std::shared_ptr<KOVInstructionView> viewInstruction_, viewInstructionH_;
  std::shared_ptr<plat::UIView> showView_;
  KOVInstructionViewControllerDelegate* delegate_ = nullptr;
  bool isHorizontaled_ = false, isInstrShowed_ = false;
  int lastOrientation_ = 0;
};
