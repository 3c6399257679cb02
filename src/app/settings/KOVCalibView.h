#pragma once
// The concert-pitch page: an entry for A4, a list of preset pitches, a
// reset-to-440 button, Confirm, and Detect, which lets the tuner learn A4
// from a played note under a blurred overlay on the key window that shows
// the reading over moving sine curves.
//
// The page edits `numOfA4`; only confirming (Confirm, or leaving the page)
// stores a value, and only one strictly between 390 and 490 Hz, else the
// last accepted one (`currentA`) again. 32-bit floats are kept throughout:
// a preset a float cannot hold exactly is not found again by its number.
//
// Detection: starting switches the tuner's learning on, selects Detect and
// disables the entry. Every stop (the tuner's finish, a tap on the overlay,
// leaving, confirming, Detect again) switches learning off, deselects Detect
// and posts kTellDetecting once; a finish whose detection was already
// stopped changes nothing, so learning never stays on without an overlay.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/KOVZELLogViewController.h"
#include "foundation/NotificationCenter.h"
#include "ui/UIButton.h"
#include "ui/UILabel.h"
#include "ui/UITableView.h"
#include "ui/UITextField.h"

class KOVBlurView;
class KOVSIneCurvesGroupView;
class KOVTunerUtils;
namespace plat {
class UIBarButtonItem;
}

inline constexpr const char* kEventA4Changed = "kEventA4Changed";
inline constexpr const char* kTellDetecting = "kTellDetecting";
inline constexpr const char* kDetecting = "kDetecting";

class KOVCalibView final : public KOVZELLogViewController,
                           public plat::UITableViewDataSource,
                           public plat::UITableViewDelegate,
                           public plat::UITextFieldDelegate {
 public:
  // The overlay's reading and the curve group's geometry.
  static constexpr float kCurvePeriod = 80, kCurveHeight = 40, kCurvesTall = 160;
  static constexpr double kFinishZoomDuration = 0.5, kFadeDuration = 0.2;

  // `tuner` is the one whose learning the page runs (not owned; null: the
  // shared one).
  explicit KOVCalibView(KOVTunerUtils* tuner = nullptr);
  ~KOVCalibView() override;

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void willRotateToInterfaceOrientation(plat::InterfaceOrientation to, double duration) override;
  void didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) override;
  // {"current_a": the accepted A4}.
  plat::Value getLogEventDict() override;

  // Actions.
  void doDetect();
  void doConfirm();
  void btnResetPressed();
  void hideKeyBoard();
  void A4TextFieldChanged();
  // Notices.
  void A4Changed();
  void A4Detecting();
  void A4DetectingFinished();
  void detectingSel(const plat::Notification& note);
  // A tap on the overlay.
  void removeBlurView();

  // The table.
  int64_t numberOfRowsInSection(plat::UITableView&, int64_t) override { return int64_t(arrA4TableCell_.size()); }
  std::shared_ptr<plat::UITableViewCell> cellForRowAtIndexPath(plat::UITableView& table,
                                                               const plat::IndexPath& path) override;
  void didSelectRowAtIndexPath(plat::UITableView& table, const plat::IndexPath& path) override;
  // The entry.
  bool shouldChangeCharactersInRange(plat::UITextField& field, plat::TextRange range,
                                     const std::string& replacement) override;
  bool textFieldShouldReturn(plat::UITextField&) override { return false; }
  void textFieldDidBeginEditing(plat::UITextField&) override;
  void textFieldDidEndEditing(plat::UITextField&) override;

  // The readings counted towards the overlay's updates, process-wide.
  static int32_t readingCounter();
  static void resetReadingCounter();
  // Where the curves and the label go for an orientation, inside the
  // device-upright plane of W x H points (rotation in radians).
  struct Placement {
    double rotation;
    plat::CGPoint curves, label;
    bool known;  // false: leave them where they are
  };
  static Placement placementFor(plat::InterfaceOrientation o, double w, double h);
  // What plays when detection finishes (tests count it); by default the
  // bundle's "ding.mp3" through the chime player set at start-up.
  void setChime(std::function<void()> chime) { chime_ = std::move(chime); }
  // Told the label at each overlay update, and the learnt value once a
  // finish has filled the entry (the command line's --learn-a4).
  void setOverlayObserver(std::function<void(const std::string& label)> observer) { onUpdate_ = std::move(observer); }
  void setLearntObserver(std::function<void(float hz)> observer) { onLearnt_ = std::move(observer); }
  static void setChimePlayer(std::function<void(const std::string& path)> player);

  float currentA() const { return currentA_; }
  float numOfA4() const { return numOfA4_; }
  plat::UITextField* txtA4() const { return txtA4_.get(); }
  plat::UITableView& calibTableView() { return view(), *calibTableView_; }
  plat::UIButton& btnDetect() { return view(), *btnDetect_; }
  plat::UIButton& btnConfirm() { return view(), *btnConfirm_; }
  plat::UIView& a4TextView() { return view(), *a4TextView_; }
  bool isDetecting() const { return btnDetect_ && btnDetect_->isSelected(); }
  // The overlay while it is up, and its parts.
  KOVBlurView* blurView() const { return blurView_.get(); }
  KOVSIneCurvesGroupView* sineCurvesView() const { return sineCurvesView_.get(); }
  plat::UILabel* lblHz() const { return lblHz_.get(); }
  plat::UIView* devicePlane() const { return plane_.get(); }
  int32_t numXOff() const { return numXOff_; }
  float keyBoardHeight() const { return keyBoardHeight_; }

 private:
  KOVTunerUtils* tuner() const;
  void layout(const plat::CGRect& bounds);
  void makeEntry();
  void setEntryText(float v);
  void showReset(bool shown);
  void resetCalibTableViewHeight();
  void keyboardWasShown(const plat::Notification& note);
  void keyboardWasHidden(const plat::Notification& note);
  // Detection.
  void startDetection();
  // Learning off, Detect deselected, entry enabled, kTellDetecting: once per detection.
  bool stopDetection();
  void addDetectingView(double alpha);
  void removeDetectingView(bool fade);
  void changeView1Property();
  int32_t nextXOff();
  float getSteadyValueOfHz();
  void changeOrientation();

  KOVTunerUtils* tuner_;
  float currentA_ = 440, numOfA4_ = 440;
  bool changeFromTForTV_ = false;
  plat::Value dicA4TableCell_;
  std::vector<std::string> arrA4TableCell_;
  std::shared_ptr<plat::UITableView> calibTableView_;
  std::shared_ptr<plat::UITextField> txtA4_;
  std::shared_ptr<plat::UIView> a4TextView_;
  std::shared_ptr<plat::UILabel> a4Label_, hzLabel_;
  std::shared_ptr<plat::UIButton> btnDetect_, btnConfirm_;
  std::shared_ptr<plat::UIBarButtonItem> btnReset_;
  float keyBoardHeight_ = 0;
  bool isShowKeyBoard_ = false;
  std::function<void()> chime_;
  std::function<void(const std::string&)> onUpdate_;
  std::function<void(float)> onLearnt_;
  // The overlay.
  std::shared_ptr<plat::UIView> overlay_;  // the blur and, over it, the device plane
  std::shared_ptr<KOVBlurView> blurView_;
  std::shared_ptr<plat::UIView> plane_;
  std::shared_ptr<KOVSIneCurvesGroupView> sineCurvesView_;
  std::shared_ptr<plat::UILabel> lblHz_;
  int32_t numXOff_ = 0;
  uint64_t detection_ = 0;  // counts detections; a finish belongs to one
  std::vector<plat::NotificationCenter::Token> tokens_;
};
