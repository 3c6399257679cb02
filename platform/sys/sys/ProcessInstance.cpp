/*
 * Joins the process id and its start time into a name, and tests such a name later by reading that
 * id's start time again. If the id has since passed to another process, the start times differ and
 * the name counts as ended.
 */
#include "sys/ProcessInstance.h"

#include <unistd.h>

#include <ctime>
#include <string>

#include "sys/SystemFacts.h"

namespace plat {
namespace {

std::string processStart(pid_t process) {
  const auto ticks = processStartTicks(process);
  return ticks ? std::to_string(*ticks) : std::string();
}

std::string nameOfThisProcess() {
  std::string start = processStart(::getpid());
  if (start.empty()) start = std::to_string(static_cast<long long>(std::time(nullptr)));
  return std::to_string(::getpid()) + "-" + start;
}

}  // namespace

std::string processInstanceName() {
  static const pid_t named = ::getpid();
  static const std::string name = nameOfThisProcess();
  // A child made by fork is another process: named afresh.
  if (::getpid() == named) return name;
  return nameOfThisProcess();
}

bool processInstanceRunning(const std::string& name) {
  const size_t dash = name.find('-');
  if (dash == std::string::npos || dash == 0) return false;
  const std::string process = name.substr(0, dash);
  // A process identifier fits in nine digits.
  if (process.size() > 9 || process.find_first_not_of("0123456789") != std::string::npos) return false;
  // The checks above leave one to nine digits, at most 999999999, so stoi can neither throw nor
  // overflow.
  const std::string start = processStart(std::stoi(process));
  return !start.empty() && start == name.substr(dash + 1);
}

}  // namespace plat
