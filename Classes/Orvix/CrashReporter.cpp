#include "Classes/Orvix/CrashReporter.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
[[maybe_unused]] constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;
// How long the crashing thread waits for one other thread to write its stack: a thread that has the
// signal blocked never answers, and the report must still end.
constexpr int kDumpWaitMilliseconds = 2000;

bool s_Installed = false;
int s_DumpSignal = 0;
int s_Fds[2] = {-1, -1};
int s_FdCount = 0;
[[maybe_unused]] alignas(16) char s_AltStack[64 * 1024];

// The thread writing the report (0: none), the thread asked for its stack and the last one that answered.
std::atomic<pid_t> s_CrashingThread{0};
std::atomic<pid_t> s_DumpTarget{0};
std::atomic<pid_t> s_DumpAnswered{0};

pid_t CurrentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void Write(const char* text, size_t length)
{
    for (int i = 0; i < s_FdCount; ++i)
    {
        size_t done = 0;
        while (done < length)
        {
            const ssize_t n = write(s_Fds[i], text + done, length - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    }
}

void Write(const char* text) { Write(text, strlen(text)); }

void WriteDecimal(long long value)
{
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    unsigned long long v = negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do
    {
        digits[sizeof(digits) - 1 - n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative)
        digits[sizeof(digits) - 1 - n++] = '-';
    Write(digits + sizeof(digits) - n, static_cast<size_t>(n));
}

void WriteHex(uintptr_t value)
{
    char digits[2 + 2 * sizeof(uintptr_t)];
    int n = 0;
    do
    {
        digits[sizeof(digits) - 1 - n++] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value != 0);
    digits[sizeof(digits) - 1 - n++] = 'x';
    digits[sizeof(digits) - 1 - n++] = '0';
    Write(digits + sizeof(digits) - n, static_cast<size_t>(n));
}

const char* SignalName(int signal)
{
    switch (signal)
    {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// "/proc/self/task/<tid><file>".
void ThreadFilePath(pid_t tid, const char* file, char (&path)[64])
{
    memcpy(path, "/proc/self/task/", 17);
    size_t at = strlen(path);
    char digits[16];
    int n = 0;
    for (long v = tid; v != 0 && n < 15; v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
    while (n > 0)
        path[at++] = digits[--n];
    const size_t length = strlen(file);
    if (at + length < sizeof(path))
        memcpy(path + at, file, length + 1);
    else
        path[at] = 0;
}

// The kernel's name of a thread of this process, without its line break.
void ReadThreadName(pid_t tid, char (&name)[32])
{
    name[0] = 0;
    char path[64];
    ThreadFilePath(tid, "/comm", path);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const ssize_t got = read(fd, name, sizeof(name) - 1);
    close(fd);
    size_t length = got > 0 ? static_cast<size_t>(got) : 0;
    while (length > 0 && (name[length - 1] == '\n' || name[length - 1] == 0))
        --length;
    name[length] = 0;
}

// Whether the thread has the signal blocked, from the kernel's status of it ("SigBlk:" and a hex mask):
// such a thread (the GL driver's among them) would never answer, and waiting on it would hold the report.
bool ThreadBlocksSignal(pid_t tid, int signal)
{
    char path[64];
    ThreadFilePath(tid, "/status", path);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[4096];
    const ssize_t got = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (got <= 0)
        return false;
    text[got] = 0;
    const char* at = strstr(text, "SigBlk:");
    if (at == nullptr)
        return false;
    at += 7;
    while (*at == ' ' || *at == '\t')
        ++at;
    uint64_t mask = 0;
    for (;; ++at)
    {
        const char c = *at;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            break;
        mask = (mask << 4) | static_cast<uint64_t>(digit);
    }
    return signal >= 1 && signal <= 64 && (mask >> (signal - 1)) & 1;
}

void WriteThreadHeader(pid_t tid, const char* note)
{
    char name[32];
    ReadThreadName(tid, name);
    Write("Thread ");
    WriteDecimal(tid);
    Write(" \"");
    Write(name);
    Write("\"");
    Write(note);
    Write(":\n");
}

void WriteStack()
{
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    for (int i = 0; i < s_FdCount; ++i)
        backtrace_symbols_fd(frames, count, s_Fds[i]);
}

[[maybe_unused]] void DumpSignalHandler(int, siginfo_t*, void*)
{
    const int savedErrno = errno;
    const pid_t self = CurrentTid();
    if (s_CrashingThread.load() != 0 && s_DumpTarget.load() == self)
    {
        WriteThreadHeader(self, "");
        WriteStack();
        s_DumpAnswered.store(self);
    }
    errno = savedErrno;
}

// Every other thread of the process, in the kernel's order, writes its own stack.
void DumpOtherThreads(pid_t self)
{
    const int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
    {
        Write("The other threads could not be listed.\n");
        return;
    }
    alignas(8) char buffer[4096];
    for (;;)
    {
        const long got = syscall(SYS_getdents64, dir, buffer, sizeof(buffer));
        if (got <= 0)
            break;
        for (long at = 0; at < got;)
        {
            // struct linux_dirent64: inode, offset, record length, type, name.
            const char* record = buffer + at;
            unsigned short length;
            memcpy(&length, record + 16, sizeof(length));
            const char* name = record + 19;
            at += length;
            pid_t tid = 0;
            for (const char* c = name; *c >= '0' && *c <= '9'; ++c)
                tid = tid * 10 + (*c - '0');
            if (tid <= 0 || tid == self)
                continue;
            if (ThreadBlocksSignal(tid, s_DumpSignal))
            {
                WriteThreadHeader(tid, " (blocks signals, no stack)");
                continue;
            }
            s_DumpTarget.store(tid);
            if (syscall(SYS_tgkill, getpid(), tid, s_DumpSignal) != 0)
                continue;
            int waited = 0;
            while (s_DumpAnswered.load() != tid && waited < kDumpWaitMilliseconds)
            {
                const timespec step = {0, 1000000};
                nanosleep(&step, nullptr);
                ++waited;
            }
            if (s_DumpAnswered.load() != tid)
            {
                WriteThreadHeader(tid, " (did not answer)");
            }
        }
    }
    s_DumpTarget.store(0);
    close(dir);
}

[[maybe_unused]] void FatalSignalHandler(int signal, siginfo_t* info, void*)
{
    const pid_t self = CurrentTid();
    pid_t expected = 0;
    if (!s_CrashingThread.compare_exchange_strong(expected, self))
    {
        // A fault inside the report ends the process at once; another thread's fault waits for the
        // report under way, which ends the process.
        if (expected == self)
        {
            ::signal(signal, SIG_DFL);
            raise(signal);
            return;
        }
        for (;;)
            pause();
    }

    Write("Fatal signal ");
    WriteDecimal(signal);
    Write(" (");
    Write(SignalName(signal));
    Write(") at address ");
    WriteHex(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr));
    if (info && info->si_code <= 0)
    {
        Write(", sent by process ");
        WriteDecimal(info->si_pid);
    }
    Write(", code ");
    WriteDecimal(info ? info->si_code : 0);
    Write(".\n");
    WriteThreadHeader(self, " (crashed)");
    WriteStack();
    DumpOtherThreads(self);
    // The engine's log entry ends with where it was reported from.
    Write("(Filename: " __FILE__ " Line: ");
    WriteDecimal(__LINE__);
    Write(")\n\n");

    // Dying of the same signal: the parent sees what the process died of. The signal is blocked until the
    // handler returns, and a fault would happen again anyway.
    ::signal(signal, SIG_DFL);
    raise(signal);
}

[[maybe_unused]] bool SameFile(int a, int b)
{
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
} // namespace

void InstallCrashReporter()
{
#if defined(ORVIX_SANITIZER_BUILD)
    return;
#else
    if (s_Installed)
        return;
    s_Installed = true;
    // Loads the unwinder now: its first use allocates.
    void* warm[2];
    backtrace(warm, 2);

    struct stat status;
    s_FdCount = 0;
    if (fstat(STDOUT_FILENO, &status) == 0)
        s_Fds[s_FdCount++] = STDOUT_FILENO;
    if (fstat(STDERR_FILENO, &status) == 0 && !(s_FdCount == 1 && SameFile(STDOUT_FILENO, STDERR_FILENO)))
        s_Fds[s_FdCount++] = STDERR_FILENO;

    stack_t altStack = {};
    altStack.ss_sp = s_AltStack;
    altStack.ss_size = sizeof(s_AltStack);
    sigaltstack(&altStack, nullptr);

    s_DumpSignal = SIGRTMIN + 4;
    struct sigaction dump = {};
    dump.sa_sigaction = &DumpSignalHandler;
    dump.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&dump.sa_mask);
    sigaction(s_DumpSignal, &dump, nullptr);

    struct sigaction fatal = {};
    fatal.sa_sigaction = &FatalSignalHandler;
    fatal.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&fatal.sa_mask);
    for (int signal : kFatalSignals)
        sigaction(signal, &fatal, nullptr);
#endif
}

bool CrashReporterInstalled() { return s_Installed; }
