/*
 * Runs engine threads on top of pthreads, with a caller-owned Thread record as the state shared
 * between the controlling thread and the new one. ThreadRun fills the record, creates the platform
 * thread, applies the priority and then opens a start gate that ThreadEntry waits on before it
 * calls the entry function. Stopping is cooperative: ThreadSignalQuit only sets a flag, and
 * ThreadWaitForExit joins and clears the handle so that the record can be started again. A
 * non-zero handle therefore means a thread that still has to be joined.
 */
#include "Runtime/Foundation/Threads/Thread.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <sched.h>
#include <unistd.h>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

namespace
{
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizerBuild = true;
#else
constexpr bool kThreadSanitizerBuild = false;
#endif
#else
constexpr bool kThreadSanitizerBuild = false;
#endif

// Zero means that no main thread has been recorded yet; CurrentThreadIsMainThread depends on this.
std::atomic<pthread_t> s_MainThread{0};
std::atomic<ThreadCreateFunction> s_CreateThread{&pthread_create};

// The platform call that sets a creation class, looked up by name once; absent on most platforms.
typedef int (*SetQoSClassFunction)(pthread_attr_t* attr, uint32_t qosClass, int relativePriority);

SetQoSClassFunction LookUpSetQoSClass()
{
    // The static initialiser runs once even with concurrent callers, and a failed lookup is kept
    // as null, so callers test the result before using it.
    static SetQoSClassFunction s_Function = reinterpret_cast<SetQoSClassFunction>(dlsym(RTLD_DEFAULT, "pthread_attr_set_qos_class_np"));
    return s_Function;
}

// The call that names the calling thread, looked up by name once; a platform without it leaves threads unnamed.
typedef int (*SetThreadNameFunction)(pthread_t thread, const char* name);

SetThreadNameFunction LookUpSetThreadName()
{
    static SetThreadNameFunction s_Function = reinterpret_cast<SetThreadNameFunction>(dlsym(RTLD_DEFAULT, "pthread_setname_np"));
    return s_Function;
}

void* ThreadEntry(void* arg)
{
    Thread& thread = *static_cast<Thread*>(arg);
    // Blocks only while the gate is still false, so a gate opened before this line is reached is
    // not missed.
    thread.m_StartGate.wait(false);
    MemoryManagerThreadInitialize(thread.m_TempMemorySize);
    if (thread.m_Name != nullptr)
    {
        if (SetThreadNameFunction setName = LookUpSetThreadName())
        {
            char name[kThreadMaxPlatformNameLength + 1];
            ThreadPlatformName(thread.m_Name, name);
            setName(pthread_self(), name);
        }
    }
    void* result = thread.m_EntryFunction(thread.m_UserData);
    // Cleared before the temporary memory is released, so a false running flag means the entry
    // function has returned, not that the platform thread has ended. Only a join proves that.
    thread.m_Running.store(false, std::memory_order_seq_cst);
    MemoryManagerThreadCleanup();
    return result;
}

// Keeps the thread's current scheduling policy and changes only the priority within that policy's
// range. m_NormalPriority must already be set, because two of the levels are computed from it.
void ApplyPriority(Thread& thread)
{
    int policy = 0;
    sched_param param = {};
    if (pthread_getschedparam(thread.m_Handle, &policy, &param) != 0)
        return; // the thread is gone
    param.sched_priority = ThreadSchedulingPriorityFor(thread.m_Priority, sched_get_priority_min(policy),
        sched_get_priority_max(policy), thread.m_NormalPriority);
    pthread_setschedparam(thread.m_Handle, policy, &param);
    thread.m_AppliedPriority = thread.m_Priority;
    thread.m_AppliedSchedulingPriority = param.sched_priority;
}
} // namespace

Thread::Thread()
{
    ThreadConstruct(*this);
}

Thread::~Thread()
{
    if (m_Handle != 0)
        ThreadWaitForExit(*this, true);
}

bool Thread::Run(ThreadEntryFunction entry, void* userData, uint32_t stackSize, int32_t processor)
{
    return ThreadRun(*this, entry, userData, stackSize, processor);
}
void Thread::WaitForExit(bool signalQuit) { ThreadWaitForExit(*this, signalQuit); }
void Thread::SignalQuit() { ThreadSignalQuit(*this); }
bool Thread::SetPriority(int32_t priority) { return ThreadSetPriority(*this, priority); }

void SetThreadCreateFunction(ThreadCreateFunction create) { s_CreateThread.store(create ? create : &pthread_create, std::memory_order_release); }

// Overwrites the fields without looking at their old values, so it must not be used on a record
// whose thread is still unjoined: the handle would be lost.
void ThreadConstruct(Thread& thread)
{
    thread.m_Handle = 0;
    thread.m_NormalPriority = 0;
    thread.m_Processor = -1;
    thread.m_UserData = nullptr;
    thread.m_EntryFunction = nullptr;
    thread.m_Running.store(false);
    thread.m_QuitSignalled.store(false);
    thread.m_Priority = kThreadPriorityNormal;
    thread.m_TempMemorySize = kThreadDefaultTempMemorySize;
    thread.m_Name = nullptr;
    thread.m_CreationQoSClass = 0;
    thread.m_CreationQoSApplied = false;
    thread.m_AppliedPriority = -1;
    thread.m_AppliedSchedulingPriority = -1;
    thread.m_StartGate.store(false);
}

bool ThreadRun(Thread& thread, ThreadEntryFunction entry, void* userData, uint32_t stackSize, int32_t processor)
{
    if (thread.m_Handle != 0)
    {
        // A set flag refuses the restart. A clear flag with a handle still present means the entry
        // function is done, so the join below waits only for the thread's last cleanup.
        if (thread.m_Running.load())
        {
            ErrorStringFormat("Thread '%s' is already running and cannot be started again.", thread.m_Name ? thread.m_Name : "");
            return false;
        }
        // Finished but never joined: release it before the handle is replaced.
        ThreadWaitForExit(thread, false);
    }

    thread.m_QuitSignalled.store(false);
    thread.m_EntryFunction = entry;
    thread.m_UserData = userData;
    thread.m_Processor = processor;
    // Set before the gate opens, so that the thread's own clearing store comes later. Set
    // afterwards, it could mark a thread that has already finished as running.
    thread.m_Running.store(true);
    thread.m_StartGate.store(false);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    thread.m_CreationQoSClass = 0;
    thread.m_CreationQoSApplied = false;
    if (stackSize != 0)
    {
        size_t size = stackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : stackSize;
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages: with 4096-byte pages, 20000 becomes 24095 / 4096 * 4096 =
        // 20480.
        size = (size + page - 1) / page * page;
        pthread_attr_setstacksize(&attr, size);
    }
    else
    {
        // The class is recorded even where the platform cannot set it; m_CreationQoSApplied tells
        // the two cases apart.
        thread.m_CreationQoSClass = ThreadQoSClassForPriority(thread.m_Priority);
        if (SetQoSClassFunction setClass = LookUpSetQoSClass())
            thread.m_CreationQoSApplied = setClass(&attr, thread.m_CreationQoSClass, 0) == 0;
    }

    pthread_t handle = 0;
    const int result = s_CreateThread.load(std::memory_order_acquire)(&handle, &attr, &ThreadEntry, &thread);
    pthread_attr_destroy(&attr);
    if (result != 0)
    {
        // m_Handle is still zero here, so after a failed creation the record can be run again and
        // its destructor has nothing to join.
        thread.m_Running.store(false);
        ErrorStringFormat("Could not create thread '%s': %s", thread.m_Name ? thread.m_Name : "", strerror(result));
        return false;
    }

    thread.m_Handle = handle;
    int policy = 0;
    sched_param param = {};
    // Read before any level is applied, so this is the priority the thread was created with and
    // the baseline for later changes.
    if (pthread_getschedparam(handle, &policy, &param) == 0)
        thread.m_NormalPriority = param.sched_priority;
    if (thread.m_Priority != kThreadPriorityNormal)
        ApplyPriority(thread);
    thread.m_StartGate.store(true);
    thread.m_StartGate.notify_one();
    return true;
}

void ThreadWaitForExit(Thread& thread, bool signalQuit)
{
    if (thread.m_Running.load() && signalQuit)
        ThreadSignalQuit(thread);

    // Only reports the mistake; control goes on to the join, whose EDEADLK result is handled
    // below.
    if (thread.m_Handle != 0 && pthread_equal(thread.m_Handle, pthread_self()))
        ErrorStringFormat("***Thread '%s' tried to join itself!***", thread.m_Name ? thread.m_Name : "");

    if (thread.m_Handle != 0)
    {
        const int result = pthread_join(thread.m_Handle, nullptr);
        if (result != 0)
        {
            ErrorStringFormat("Error joining threads: %d", result);
            // The handle is dropped below; detach so the platform still reclaims the thread when it ends.
            // (The thread sanitizer forgets a thread after any join attempt and cannot detach it.)
            if (result == EDEADLK && !kThreadSanitizerBuild)
                pthread_detach(thread.m_Handle);
        }
        thread.m_Handle = 0;
    }
    // Also covers an entry function that leaves through pthread_exit and so never reaches the
    // store in ThreadEntry.
    thread.m_Running.store(false);
}

void ThreadSignalQuit(Thread& thread)
{
    thread.m_QuitSignalled.store(true, std::memory_order_seq_cst);
}

bool ThreadSetPriority(Thread& thread, int32_t priority)
{
    if (thread.m_Priority == priority)
        return false;
    // Stored even when no thread is running, so the next ThreadRun starts with this level.
    thread.m_Priority = priority;
    if (thread.m_Handle == 0 || !thread.m_Running.load())
        return false;
    ApplyPriority(thread);
    return true;
}

void ThreadSetName(Thread& thread, const char* name)
{
    thread.m_Name = name;
}

uint32_t ThreadQoSClassForPriority(int32_t priority)
{
    switch (priority)
    {
        case kThreadPriorityLowest: return kThreadQoSBackground;
        case kThreadPriorityBelowNormal: return kThreadQoSUtility;
        case kThreadPriorityHigh: return kThreadQoSUserInitiated;
        case kThreadPriorityHighest: return kThreadQoSUserInteractive;
        default: return kThreadQoSDefault;
    }
}

int32_t ThreadSchedulingPriorityFor(int32_t priority, int32_t policyMin, int32_t policyMax, int32_t normal)
{
    switch (priority)
    {
        // Halfway between the minimum and normal: a minimum of 1 and a normal of 51 give 1 + 50 /
        // 2 = 26. Where the policy's range is a single value, all levels end up equal.
        case kThreadPriorityBelowNormal: return policyMin + (normal - policyMin) / 2;
        case kThreadPriorityNormal: return normal;
        case kThreadPriorityHigh:
        case kThreadPriorityHighest: return policyMax;
        default: return policyMin;
    }
}

void ThreadPlatformName(const char* name, char (&out)[kThreadMaxPlatformNameLength + 1])
{
    // Looks one byte past the limit, so a result of 16 means the name is too long. The name must
    // not be null.
    size_t length = strnlen(name, kThreadMaxPlatformNameLength + 1);
    if (length > kThreadMaxPlatformNameLength)
    {
        // With 14 ASCII bytes followed by a two-byte character, name[15] is a continuation byte,
        // so the length drops to 14 and the whole character is left out.
        length = kThreadMaxPlatformNameLength;
        // Back off continuation bytes so that a multi-byte character is dropped whole.
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
            --length;
    }
    memcpy(out, name, length);
    out[length] = '\0';
}

void SetMainThreadId()
{
    // Records the caller, so it has to be called on the main thread itself.
    s_MainThread.store(pthread_self());
}

ThreadId GetMainThreadId()
{
    return s_MainThread.load();
}

ThreadId CurrentThreadId()
{
    return pthread_self();
}

bool CurrentThreadIsMainThread()
{
    const pthread_t main = s_MainThread.load();
    return main != 0 && pthread_equal(main, pthread_self());
}

timespec ThreadSleepInterval(double seconds)
{
    // Negative seconds make nanosleep fail at once, so a NaN does not sleep.
    timespec interval = {-1, 0};
    if (std::isnan(seconds))
        return interval;
    // Bounds infinities and huge values, so that the integer conversions below stay in range.
    if (seconds > 1e12)
        seconds = 1e12;
    if (seconds < -1e12)
        seconds = -1e12;
    // Rounding to float can overshoot: 16777217.5 becomes 16777218, leaving -500000 microseconds,
    // which the first loop below turns into 16777217 seconds and 500000 microseconds.
    const double whole = std::floor(static_cast<double>(static_cast<float>(seconds)));
    int64_t micro = static_cast<int64_t>((seconds - whole) * 1e6);
    int64_t secs = static_cast<int64_t>(whole);
    // Single precision can round the whole part past the value; keep the fraction within one second.
    while (micro < 0)
    {
        micro += 1000000;
        --secs;
    }
    while (micro >= 1000000)
    {
        micro -= 1000000;
        ++secs;
    }
    interval.tv_sec = static_cast<time_t>(secs);
    interval.tv_nsec = static_cast<long>(micro * 1000);
    return interval;
}

void ThreadSleep(double seconds)
{
    timespec remaining = ThreadSleepInterval(seconds);
    // An interrupted nanosleep writes back the time left, so the retry sleeps only the remainder;
    // any other error ends the loop.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR)
    {
    }
}

bool PlatformFlagQuery()
{
    return false;
}
