#pragma once
// The settings hub of the services library: the host program's facts
// (store id, display name, version), its share texts and links, feedback and
// help-centre settings, the instruction pages' ids and the analytics keys.
// The start-up root makes it first (sharedDUDIzi) and fills it through the
// setters; the library reads it. Main thread only.
//
// Making the hub fills the defaults from the main bundle, seeds the
// configuration cache <home>/Library/Caches/config/ from the bundle's
// "InitBundles" folder when the cache is absent (never over delivered
// files), and makes the shared BaseUtils. Setting an analytics key starts
// that client at once.
//
// Optional strings are "not set" when empty-handed; an empty text is a value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class DUDIzi {
 public:
  using Text = std::optional<std::string>;

  // The one hub of the program, made on the first call.
  static DUDIzi& sharedDUDIzi();
  // The library's resource bundle "DUDIziRes.bundle" in the main bundle,
  // empty when absent.
  static std::string URLMainDUDIziResBundle();

  // A hub of its own, for tests; the program uses sharedDUDIzi().
  DUDIzi();

  // Hosts of the addresses the hub forms (ours).
  static constexpr const char* kStoreHost = "store.zelvo.invalid";
  static constexpr const char* kHelpHost = "help.zelvo.invalid";
  static constexpr const char* kTestHost = "test.zelvo.invalid";
  static constexpr const char* kFeedbackAddress = "feedback@zelvo.invalid";

  const Text& Version() const { return version_; }
  void setVersion(Text v) { version_ = std::move(v); }
  int32_t APPID() const { return appid_; }
  void setAPPID(int32_t v) { appid_ = v; }
  const Text& APPName() const { return appName_; }
  void setAPPName(Text v) { appName_ = std::move(v); }
  // The store's page of the program, formed with APPID at every call.
  std::string APPURL() const;
  const Text& TwittURL() const { return twittURL_; }
  void setTwittURL(Text v) { twittURL_ = std::move(v); }
  const Text& ORIVO_APPKEY() const { return orivoAppkey_; }
  // Stores the key and starts the second analytics client with it.
  void setORIVO_APPKEY(Text v);
  const Text& ZephraSession() const { return zephraSession_; }
  // Stores the key and starts the first analytics client's session.
  void setZephraSession(Text v);

  // The three texts below prefer the online parameter of the user's
  // language, then the English one, over the stored value.
  Text Twitt() const;
  void setTwitt(Text v) { twitt_ = std::move(v); }
  Text Weibo() const;
  void setWeibo(Text v) { weibo_ = std::move(v); }
  Text TellFriendBody() const;
  void setTellFriendBody(Text v) { tellFriendBody_ = std::move(v); }

  const Text& TwittUlk() const { return twittUlk_; }
  void setTwittUlk(Text v) { twittUlk_ = std::move(v); }
  const Text& WeiboUlk() const { return weiboUlk_; }
  void setWeiboUlk(Text v) { weiboUlk_ = std::move(v); }
  const Text& TellFriendTitle() const { return tellFriendTitle_; }
  void setTellFriendTitle(Text v) { tellFriendTitle_ = std::move(v); }
  const Text& FeedbackSubject() const { return feedbackSubject_; }
  void setFeedbackSubject(Text v) { feedbackSubject_ = std::move(v); }
  const Text& FeedbackRecipients() const { return feedbackRecipients_; }
  void setFeedbackRecipients(Text v) { feedbackRecipients_ = std::move(v); }
  // Always unset: the scheme is accepted and nothing is kept.
  const Text& APPScheme() const { return appScheme_; }
  void setAPPScheme(const Text&) {}
  const Text& FeedbackTag() const { return feedbackTag_; }
  void setFeedbackTag(Text v) { feedbackTag_ = std::move(v); }
  const Text& FAQURL() const { return faqURL_; }
  void setFAQURL(Text v) { faqURL_ = std::move(v); }
  const Text& WhatsNewURL() const { return whatsNewURL_; }
  void setWhatsNewURL(Text v) { whatsNewURL_ = std::move(v); }
  int32_t InstructionConnectionStep() const { return instructionStep_; }
  void setInstructionConnectionStep(int32_t v) { instructionStep_ = v; }
  int32_t IntroductionConnectionStep() const { return introductionStep_; }
  void setIntroductionConnectionStep(int32_t v) { introductionStep_ = v; }
  int32_t WhatsNewConnectionStep() const { return whatsNewStep_; }
  void setWhatsNewConnectionStep(int32_t v) { whatsNewStep_ = v; }
  int32_t InstructionConnectionIssue() const { return instructionIssue_; }
  void setInstructionConnectionIssue(int32_t v) { instructionIssue_ = v; }
  bool requestMic() const { return requestMic_; }
  void setRequestMic(bool v) { requestMic_ = v; }
  const Text& HKAPPID() const { return hkAppid_; }
  void setHKAPPID(Text v) { hkAppid_ = std::move(v); }
  const Text& HKAPIKey() const { return hkApiKey_; }
  void setHKAPIKey(Text v) { hkApiKey_ = std::move(v); }
  const Text& NotifPkg() const { return notifPkg_; }
  void setNotifPkg(Text v) { notifPkg_ = std::move(v); }
  const Text& ADPkg() const { return adPkg_; }
  void setADPkg(Text v) { adPkg_ = std::move(v); }
  const Text& EVPg() const { return evPg_; }
  void setEVPg(Text v) { evPg_ = std::move(v); }

  void initHelpKit() {}

  // The online parameter prefix+language when it is a non-empty text, else
  // whatever prefix+"en" holds (nothing, empty or a text).
  static Text getTxt(std::string_view prefix, std::string_view language);
  // The first entry of the user default "AppleLanguages", else the
  // environment's most preferred language.
  static std::string preferredLanguage();

 private:
  void initValues();
  void seedConfigCache();

  Text version_, appName_, twittURL_, orivoAppkey_, zephraSession_, twitt_, weibo_, twittUlk_, weiboUlk_;
  Text tellFriendTitle_, tellFriendBody_, feedbackSubject_, feedbackRecipients_, appScheme_, feedbackTag_;
  Text faqURL_, whatsNewURL_, hkAppid_, hkApiKey_, notifPkg_, adPkg_, evPg_;
  int32_t appid_ = 0;
  int32_t instructionStep_ = 101, introductionStep_ = 201, whatsNewStep_ = 301, instructionIssue_ = 1;
  bool requestMic_ = false;
};
