#pragma once
// The Graph API's test users of one application, served by a PlazaServer:
//
//   <app>/accounts/test-users        lists the users ({"data": [{"id",
//                                    "access_token", "login_url"}]}, no
//                                    names); with "method=post" (or a
//                                    POST) creates one from "name" and
//                                    "permissions"
//   ?ids=<id>,<id>                   the users' {"id", "name"} by id
//   <id> with "method=delete"        deletes the user: "true"
//   me, me/permissions               the user of a test user's token
//
// Calls about the application need its access token "<app>|<secret>";
// others get the Graph API's OAuth error. An unknown id is refused with an
// error status. The server's trouble (setTrouble) works on these paths too.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/PlazaServer.h"

namespace testsupport {

class PlazaTestUsers {
 public:
  struct User {
    std::string id;
    std::string accessToken;
    std::string name;
    std::string permissions;  // as asked for at creation, joined with ","
  };

  // Answers on the server from now on; the server outlives this.
  PlazaTestUsers(PlazaServer& server, std::string appID, std::string appSecret);
  PlazaTestUsers(const PlazaTestUsers&) = delete;
  PlazaTestUsers& operator=(const PlazaTestUsers&) = delete;

  std::string appAccessToken() const { return appID_ + "|" + appSecret_; }
  // A user that was there before the test (made by an earlier run).
  User add(const std::string& name, const std::string& permissions = "");
  // The users now, in the order they were made.
  std::vector<User> users() const;
  std::optional<User> user(const std::string& id) const;
  // Users created through the Graph API, and the ids deleted through it.
  int creations() const;
  std::vector<std::string> deletions() const;

 private:
  Reply answerAccounts(const GraphCall& call);
  Reply answerNames(const GraphCall& call);
  Reply answerObject(const GraphCall& call);
  Reply answerMe(const GraphCall& call, bool permissions);
  User make(const std::string& name, const std::string& permissions);  // mutex_ held

  std::string appID_;
  std::string appSecret_;
  mutable std::mutex mutex_;
  std::vector<User> users_;              // guarded by mutex_
  int made_ = 0;                         // guarded by mutex_
  int creations_ = 0;                    // guarded by mutex_
  std::vector<std::string> deletions_;   // guarded by mutex_
};

}  // namespace testsupport
