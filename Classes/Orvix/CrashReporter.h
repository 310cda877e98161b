#pragma once
// The player's crash report: on a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) the signal, the
// faulting address and the stack of every thread of the process go to the engine's log (standard output)
// and to standard error, as one error entry, and the process then dies of the same signal.
//
// The handler only writes to descriptors and calls what glibc documents as safe there, plus backtrace(),
// whose one allocation (loading the unwinder) is done at installation. The other threads' stacks are
// taken by each thread itself, in the handler of a real-time signal sent to it in turn.

// Installs the handlers (once per process; later calls do nothing). The sanitizer builds keep the
// sanitizers' own reports instead.
void InstallCrashReporter();
bool CrashReporterInstalled();
