#pragma once
// The about screen's promoted apps as the content service delivers them,
// and a desktop slow to say which are installed: for the about screen's
// window tests and its grid's benchmark (which compiles this file too, so
// it uses no test framework).

#include <string>

namespace plat {
class Value;
}

namespace apptest {

// Writes the product table of one app, "app", whose scheme is "zelvoapp",
// and `apps`, a list of entries naming it, into the configuration folder,
// announcing each file as the service does when one arrives. False when a
// file could not be written.
bool deliverPromotedApps(const plat::Value& apps);

// Writes into `dir` an `xdg-mime` that takes 0.5 s to say whether a scheme
// has a handler; only "zelvoapp" has one. The caller puts `dir` first on
// PATH. False when it could not be written.
bool writeSlowDesktop(const std::string& dir);

}  // namespace apptest
