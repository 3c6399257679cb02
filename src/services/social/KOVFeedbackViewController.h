#pragma once
// The feedback form: e-mail, subject, a description that grows as it is
// written, and one of three tags. Fields are checked as they are typed
// (captions red while wrong, grey when right; sending only when all are
// right), a right e-mail is remembered at once ("kPZEmailKey"), and the
// unsent description is kept between visits ("kFContentKey"). Sending
// shows a HUD and posts a help-desk ticket through a TickoraInbox; the
// description stays stored until the help desk has taken the ticket, so a
// failure (of the connection, of the help desk, or a missing help-desk
// host) loses nothing. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "services/social/TickoraInbox.h"
#include "ui/UIViewController.h"

namespace plat {
class Alert;
class UIBarButton;
class UIButton;
class UILabel;
class UIScrollView;
class UITextField;
class UITextView;
class UIToolbar;
}  // namespace plat

class KOVFeedbackViewController : public plat::UIViewController, public TickoraInboxDelegate {
 public:
  static constexpr const char* kPZEmailKey = "kPZEmailKey";
  static constexpr const char* kFContentKey = "kFContentKey";
  static constexpr const char* kThanks = "We have received your feedback and will get back to you later. Thanks!";
  static constexpr const char* kOffline = "The internet connection appears to be offline. Please try again later.";
  // The tag buttons' titles.
  static constexpr const char* kTagSuggestion = "suggestion";
  static constexpr const char* kTagProblem = "problem";
  static constexpr const char* kTagOther = "other";
  // Alert tags: the thanks (closing it closes the form) and the failure.
  static constexpr int kThanksAlert = 0;
  static constexpr int kFailureAlert = 1;
  // The text longer than this is no e-mail address (and is not handed to
  // the pattern, whose matching recurses per character).
  static constexpr size_t kLongestEmail = 254;

  static std::shared_ptr<KOVFeedbackViewController> viewController();
  KOVFeedbackViewController();
  ~KOVFeedbackViewController() override;

  const std::optional<std::string>& additionalTags() const { return additionalTags_; }
  void setAdditionalTags(std::optional<std::string> tags) { additionalTags_ = std::move(tags); }
  const std::string& tagSelected() const { return tagSelected_; }
  void setTagSelected(std::string tag) { tagSelected_ = std::move(tag); }

  // Actions.
  void btnBack();
  void btnDone();
  void tagPressed(plat::UIButton& button);

  // The whole text matches "[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,4}".
  static bool validateEmail(const std::string& text);
  void editChanged();
  // What a ticket carries.
  static std::string ticketTags(const std::optional<std::string>& additionalTags, const std::string& tagSelected);
  static std::string ticketDescription(const std::string& description);

  void submissionDidFinishLoading(TickoraInbox& inbox) override;
  void submissionDidFailWithError(TickoraInbox& inbox, const std::optional<plat::Error>& error) override;
  // Closing an alert of the form.
  void alertViewClickedButtonAtIndex(int alertTag, int buttonIndex);

  // Layout of the growing description and the keyboard. A change of the
  // description asks for changeControlsHeight at the next layout of the
  // form's view (once a frame, however many changes came before it).
  static double keyboardHeightFor(bool pad, plat::InterfaceOrientation orientation, double current);
  void changeControlsHeight();
  void keyboardWasShown();
  void keyboardWasHidden();
  void didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) override;
  float getCursorPointY(const plat::UITextView& view) const;

  // Outlets (null until the view is loaded).
  plat::UITextField* lblEmal() const { return email_.get(); }
  plat::UITextField* lblSubject() const { return subject_.get(); }
  plat::UITextView* lblDescription() const { return description_.get(); }
  plat::UILabel* labelEmail() const { return labelEmail_.get(); }
  plat::UILabel* labelSubject() const { return labelSubject_.get(); }
  plat::UILabel* labelTags() const { return labelTags_.get(); }
  plat::UIButton* btnTagSuggestion() const { return tagSuggestion_.get(); }
  plat::UIButton* btnTagProblem() const { return tagProblem_.get(); }
  plat::UIButton* btnTagOther() const { return tagOther_.get(); }
  plat::UIBarButton* btnSend() const;
  plat::UIBarButton* btnBackButton() const;
  plat::UIScrollView* scrollview() const { return scrollview_.get(); }
  plat::UIScrollView* svContents() const { return contents_.get(); }
  TickoraInbox* inbox() const { return inbox_.get(); }

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  void initTags();
  void registerForKeyboardNotifications();
  // The orientation's screen sides and keyboard height.
  void takeOrientation();
  // Sizes the description and the contents for the keyboard (or none).
  void fitContents(double keyboard);
  // The description's height before the 20 points below it.
  double descriptionHeight(double screenHeight, double keyboard) const;
  void hideHUD();
  void showAlert(int tag, const std::string& title, const std::string& message, const std::string& button);

  std::optional<std::string> additionalTags_;
  std::string tagSelected_;
  std::unique_ptr<TickoraInbox> inbox_;
  std::shared_ptr<plat::UITextField> email_, subject_;
  std::shared_ptr<plat::UITextView> description_;
  std::shared_ptr<plat::UILabel> labelEmail_, labelSubject_, labelTags_;
  std::shared_ptr<plat::UIButton> tagSuggestion_, tagProblem_, tagOther_;
  std::shared_ptr<plat::UIToolbar> bar_;
  std::shared_ptr<plat::UIScrollView> scrollview_, contents_;
  float keyBoardHeight_ = 216, screenWidth_ = 320, screenHeight_ = 480, contextHeightBefore_ = 0, yOffLast_ = 0;
  bool isFirstKeyBoard_ = false;
  // The description changed since changeControlsHeight last ran.
  bool heightDue_ = false;
};
