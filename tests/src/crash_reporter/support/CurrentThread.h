#pragma once
// The calling thread's id as the kernel numbers it: the id a crash report
// names its threads by.

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

inline pid_t currentThreadID() { return static_cast<pid_t>(syscall(SYS_gettid)); }
