#pragma once
// Runs a test's body in a process started for it alone: the test program
// again, filtered to this test, which runs the test's set-up and then
// `body`. For tests of what a process makes once (the services a launch
// brings to life, the first activation), so that they hold whether the
// program runs whole or one test at a time.
//
// The test fails when the new process saw a failure; its failures are
// written on its standard error, which the test's report shows. The new
// process ends right after `cleanUp` (what the fixture's tear-down would
// undo that outlives the process: files, directories), without running
// any exit-time code.

#include <functional>

namespace testsupport {

void inProcessOfItsOwn(const std::function<void()>& body, const std::function<void()>& cleanUp = {});

}  // namespace testsupport
