/*
 * Plays the Graph API's test-user endpoints from one in-memory list of users. The constructor
 * hangs its handlers on the server; a request then passes a token check and a lookup in the list
 * on its way to a JSON reply. Tests reach the same list through add() and the readers, which hand
 * out copies, so server threads and the test's thread meet only under mutex_. The handlers keep a
 * plain pointer to this object, so no call may reach them once it is gone.
 */
#include "testsupport/PlazaTestUsers.h"

#include <algorithm>
#include <cctype>

#include "foundation/Json.h"

namespace testsupport {

namespace {

// A form value wins over a query value of the same name. An absent parameter and an empty one both
// come back as an empty string, so callers can't tell them apart.
std::string param(const GraphCall& call, const std::string& name) {
  if (auto it = call.form.find(name); it != call.form.end()) return it->second;
  if (auto it = call.query.find(name); it != call.query.end()) return it->second;
  return {};
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The method the call asks for: its "method" parameter, else its own.
std::string methodOf(const GraphCall& call) {
  // A GET that carries method=DELETE yields "delete"; the result is in lower case because callers
  // compare it with lower-case literals.
  const std::string asked = param(call, "method");
  return lower(asked.empty() ? call.method : asked);
}

std::string loginURL(const std::string& id) { return std::string("https://www.plaza.invalid/login/").append(id); }

Reply json(const plat::Value& value, int status = 200) {
  return Reply(status, plat::toJson(value), "application/json");
}

Reply oauthError(const char* message) {
  return json(plat::Value(plat::Value::Dictionary{
                  {"error", plat::Value(plat::Value::Dictionary{{"message", plat::Value(message)},
                                                                {"type", plat::Value("OAuthException")},
                                                                {"code", plat::Value(190)}})}}),
              400);
}

Reply unknownObject() {
  return json(plat::Value(plat::Value::Dictionary{
                  {"error", plat::Value(plat::Value::Dictionary{{"message", plat::Value("Unsupported request")},
                                                                {"type", plat::Value("GraphMethodException")},
                                                                {"code", plat::Value(100)}})}}),
              400);
}

}  // namespace

PlazaTestUsers::PlazaTestUsers(PlazaServer& server, std::string appID, std::string appSecret)
    : appID_(std::move(appID)), appSecret_(std::move(appSecret)) {
  // The path is built from the member, since the parameter appID has been moved from by now.
  server.handleGraph(std::string("/").append(appID_).append("/accounts/test-users"),
                     [this](const GraphCall& call) { return answerAccounts(call); });
  server.handleGraph("/", [this](const GraphCall& call) { return answerNames(call); });
  server.handleGraph("/me", [this](const GraphCall& call) { return answerMe(call, false); });
  server.handleGraph("/me/permissions", [this](const GraphCall& call) { return answerMe(call, true); });
  // A deletion names the user in its path, so there is no fixed path to register; it arrives as a
  // call nothing else took.
  server.handleOtherGraphCalls([this](const GraphCall& call) { return answerObject(call); });
}

PlazaTestUsers::User PlazaTestUsers::make(const std::string& name, const std::string& permissions) {
  // made_ only grows, so an id is not used again after a deletion. The first user gets 100001 and
  // the token "TU100001".
  ++made_;
  const std::string id = std::to_string(100000 + made_);
  // Test users' names hold no digits.
  std::string shown = name;
  if (shown.empty()) {
    shown = "Test User ";
    // Each decimal digit turns into a letter, 0 into A and 9 into J: the twelfth user is "Test
    // User BC".
    for (const char digit : std::to_string(made_)) shown += static_cast<char>('A' + (digit - '0'));
  }
  users_.push_back(User{id, std::string("TU").append(id), shown, permissions});
  return users_.back();
}

// Leaves creations_ alone, so that creations() counts just what came in over the Graph API.
PlazaTestUsers::User PlazaTestUsers::add(const std::string& name, const std::string& permissions) {
  std::lock_guard lock(mutex_);
  return make(name, permissions);
}

std::vector<PlazaTestUsers::User> PlazaTestUsers::users() const {
  std::lock_guard lock(mutex_);
  return users_;
}

std::optional<PlazaTestUsers::User> PlazaTestUsers::user(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const User& user : users_) {
    if (user.id == id) return user;
  }
  return std::nullopt;
}

int PlazaTestUsers::creations() const {
  std::lock_guard lock(mutex_);
  return creations_;
}

std::vector<std::string> PlazaTestUsers::deletions() const {
  std::lock_guard lock(mutex_);
  return deletions_;
}

Reply PlazaTestUsers::answerAccounts(const GraphCall& call) {
  if (param(call, "access_token") != appAccessToken()) return oauthError("Invalid application access token");
  std::lock_guard lock(mutex_);
  // Every other method gets the listing, with an empty "data" array when there are no users. The
  // lock is already held here, as make() requires.
  if (methodOf(call) == "post") {
    ++creations_;
    const User user = make(param(call, "name"), param(call, "permissions"));
    return json(plat::Value(plat::Value::Dictionary{
        {"id", plat::Value(user.id)},
        {"access_token", plat::Value(user.accessToken)},
        {"login_url", plat::Value(loginURL(user.id))},
        {"email", plat::Value(user.id + "@tfbnw.invalid")},
        {"password", plat::Value("secret")},
    }));
  }
  plat::Value::Array data;
  for (const User& user : users_) {
    data.push_back(plat::Value(plat::Value::Dictionary{
        {"id", plat::Value(user.id)},
        {"access_token", plat::Value(user.accessToken)},
        {"login_url", plat::Value(loginURL(user.id))},
    }));
  }
  return json(plat::Value(plat::Value::Dictionary{{"data", plat::Value(std::move(data))}}));
}

Reply PlazaTestUsers::answerNames(const GraphCall& call) {
  if (param(call, "access_token") != appAccessToken()) return oauthError("Invalid application access token");
  const std::string ids = param(call, "ids");
  plat::Value::Dictionary found;
  std::lock_guard lock(mutex_);
  // For "100001,100002" the first comma is at 6, so start moves to 7; the next find() gives npos,
  // which min() turns into the length 13, and start becomes 14 and ends the loop. Empty ids give
  // an empty object, and a comma at the very end is ignored.
  for (size_t start = 0; start < ids.size();) {
    const size_t end = std::min(ids.find(',', start), ids.size());
    const std::string id = ids.substr(start, end - start);
    start = end + 1;
    const auto user = std::find_if(users_.begin(), users_.end(), [&id](const User& u) { return u.id == id; });
    // One unknown id refuses the whole call, and what was found so far is dropped.
    if (user == users_.end()) return unknownObject();
    found[id] = plat::Value(plat::Value::Dictionary{{"id", plat::Value(user->id)}, {"name", plat::Value(user->name)}});
  }
  return json(plat::Value(std::move(found)));
}

Reply PlazaTestUsers::answerObject(const GraphCall& call) {
  // Drops the leading slash: "/100001" becomes "100001". The path must not be empty, or substr()
  // throws.
  const std::string id = call.path.substr(1);
  if (methodOf(call) != "delete") return unknownObject();
  if (param(call, "access_token") != appAccessToken()) return oauthError("Invalid application access token");
  std::lock_guard lock(mutex_);
  const auto user = std::find_if(users_.begin(), users_.end(), [&id](const User& u) { return u.id == id; });
  if (user == users_.end()) return unknownObject();
  users_.erase(user);
  // erase() has invalidated the iterator, so the id comes from the local copy. A second deletion
  // of the same id stops at the lookup above, so an id is listed here at most once.
  deletions_.push_back(id);
  return Reply(200, "true", "application/json");
}

Reply PlazaTestUsers::answerMe(const GraphCall& call, bool permissions) {
  const std::string token = param(call, "access_token");
  std::lock_guard lock(mutex_);
  const auto user =
      std::find_if(users_.begin(), users_.end(), [&token](const User& u) { return u.accessToken == token; });
  // A deleted user's token ends up here, and so does an absent one, as every user's token begins
  // with "TU".
  if (user == users_.end()) return oauthError("Invalid OAuth access token");
  if (!permissions) {
    return json(plat::Value(plat::Value::Dictionary{{"id", plat::Value(user->id)}, {"name", plat::Value(user->name)}}));
  }
  plat::Value::Array data;
  for (size_t start = 0; start < user->permissions.size();) {
    const size_t end = std::min(user->permissions.find(',', start), user->permissions.size());
    data.push_back(plat::Value(plat::Value::Dictionary{
        {"permission", plat::Value(user->permissions.substr(start, end - start))}, {"status", plat::Value("granted")}}));
    start = end + 1;
  }
  return json(plat::Value(plat::Value::Dictionary{{"data", plat::Value(std::move(data))}}));
}

}  // namespace testsupport
