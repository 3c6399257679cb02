#include "sys/ProcessInstance.h"

#include <unistd.h>

#include <ctime>
#include <sstream>

#include "sys/SystemFacts.h"

namespace plat {
namespace {

std::string processStart(const std::string& process = "self") {
  const std::string text = readSystemFile("/proc/" + process + "/stat").value_or(std::string());
  // The fields after the program's name, which may hold spaces and
  // parentheses, start after its last ')'; the start time is the 20th.
  const size_t close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int i = 0; i < 20 && fields >> field; ++i) {
    }
    if (!field.empty()) return field;
  }
  return {};
}

std::string nameOf(const std::string& process) {
  std::string start = processStart(process);
  if (start.empty()) start = std::to_string(static_cast<long long>(std::time(nullptr)));
  return std::to_string(::getpid()) + "-" + start;
}

}  // namespace

std::string processInstanceName() {
  static const pid_t named = ::getpid();
  static const std::string name = nameOf("self");
  // A child made by fork is another process: named afresh.
  if (::getpid() == named) return name;
  return nameOf("self");
}

bool processInstanceRunning(const std::string& name) {
  const size_t dash = name.find('-');
  if (dash == std::string::npos || dash == 0) return false;
  const std::string process = name.substr(0, dash);
  if (process.find_first_not_of("0123456789") != std::string::npos) return false;
  return processStart(process) == name.substr(dash + 1);
}

}  // namespace plat
