// What a web dialog reads from outside: a page (its forms most of all), the
// part separator, the URL of a navigation the page starts, the separator,
// and a "Set-Cookie" field. The page is read as the web view reads it; the
// URL goes through the login dialog's redirect watch (cancel with or
// without an error code, success with token and expiry, links and other
// navigations) to a login delegate that checks it hears at most once; the
// cookie field is stored for the dialog's host and read back.
#include "FuzzSupport.h"
#include "foundation/HTMLElements.h"
#include "foundation/URLOpener.h"
#include "net/HTTPCookieStorage.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/PZLoginDialogView.h"

namespace {

class Once : public PZLoginDialogDelegate {
 public:
  void pzDialogLogin(const std::string& token, const std::optional<plat::Value::Date>&,
                     const std::map<std::string, std::string>&) override {
    if (token.empty()) __builtin_trap();
    heard();
  }
  void pzDialogNotLogin(bool) override { heard(); }
  void heard() {
    if (++calls > 1) __builtin_trap();
  }
  int calls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  plat::URLOpener::shared().setBackend({[](const std::string&) { return false; }, [](const std::string&) { return false; }});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [page, rest] = fuzzsupport::splitAt(fuzzsupport::bytesOf(data, size), fuzzsupport::kPartSeparator);
  const auto [url, cookie] = fuzzsupport::splitAt(rest, fuzzsupport::kPartSeparator);

  const plat::HTMLPage read = plat::htmlPage(page, "");
  if (read.forms.size() > plat::kLargestHTMLFormCount) __builtin_trap();
  for (const plat::HTMLBlock& block : read.blocks) {
    if (block.form < 0) continue;
    if (size_t(block.form) >= read.forms.size() ||
        size_t(block.field) >= read.forms[size_t(block.form)].fields.size()) {
      __builtin_trap();
    }
  }
  for (const plat::HTMLForm& form : read.forms) {
    if (form.fields.size() > plat::kLargestHTMLFieldCount) __builtin_trap();
  }

  const std::string target(url.substr(0, 64 * 1024));
  auto once = std::make_shared<Once>();
  auto dialog = PZLoginDialogView::create("https://m.plaza.invalid/dialog/oauth", {}, once);
  for (auto type : {plat::WebViewNavigationType::Other, plat::WebViewNavigationType::LinkClicked}) {
    dialog->shouldStartLoadWithRequest(dialog->webView(), plat::URLRequest(target), type);
  }
  dialog->cancel();
  if (once->calls != 1) __builtin_trap();
  PZUtility::queryParamsDictionaryFromPZURL(target);

  plat::HTTPCookieStorage cookies;
  cookies.setCookiesFromField(cookie.substr(0, 16 * 1024), "https://m.plaza.invalid/dialog/oauth");
  const std::string field = cookies.cookieFieldForURL("https://m.plaza.invalid/dialog/oauth/x");
  if (field.find('\n') != std::string::npos || cookies.cookies().size() > plat::HTTPCookieStorage::kMostCookies) {
    __builtin_trap();
  }
  return 0;
}
