#pragma once
// Engine threads: a named platform thread with a priority level and its own temporary-memory stack, plus
// the identity of the main thread, sleeping and the spin-loop hint.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <pthread.h>

typedef pthread_t ThreadId;

// Priority levels of engine threads. Level 3 keeps the platform meaning it has always had (the policy's
// minimum, default class); callers that want more use 4 or 5.
enum ThreadPriority : int32_t
{
    kThreadPriorityLowest = 0,
    kThreadPriorityBelowNormal = 1,
    kThreadPriorityNormal = 2,
    kThreadPriorityAboveNormal = 3,
    kThreadPriorityHigh = 4,
    kThreadPriorityHighest = 5,
};

// Quality-of-service classes a thread is created in when no stack size is given.
enum : uint32_t
{
    kThreadQoSBackground = 0x09,
    kThreadQoSUtility = 0x11,
    kThreadQoSDefault = 0x15,
    kThreadQoSUserInitiated = 0x19,
    kThreadQoSUserInteractive = 0x21,
};

enum : uint32_t
{
    kThreadDefaultTempMemorySize = 65536,
};

typedef void* (*ThreadEntryFunction)(void* userData);

// A record owned by one controlling thread; only the quit and running flags are read across threads.
// The name is not copied: it must outlive the thread (engine threads use literals).
struct Thread
{
    Thread();
    ~Thread(); // waits for a started thread (asking it to quit) so that it never outlives its record
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool Run(ThreadEntryFunction entry, void* userData, uint32_t stackSize = 0, int32_t processor = -1);
    void WaitForExit(bool signalQuit = true);
    void SignalQuit();
    bool SetPriority(int32_t priority);
    void SetName(const char* name) { m_Name = name; }
    const char* GetName() const { return m_Name; }
    bool IsRunning() const { return m_Running.load(); }
    bool IsQuitSignalled() const { return m_QuitSignalled.load(); }

    pthread_t m_Handle;
    int32_t m_NormalPriority;
    int32_t m_Processor; // kept for callers; thread affinity is not applied
    void* m_UserData;
    ThreadEntryFunction m_EntryFunction;
    std::atomic<bool> m_Running;
    std::atomic<bool> m_QuitSignalled;
    int32_t m_Priority;
    uint32_t m_TempMemorySize;
    const char* m_Name;

    // What reached the platform: the class chosen at creation (0 when a stack size was given), whether the
    // platform had the class function, and the last level and scheduling priority applied (-1: none yet).
    uint32_t m_CreationQoSClass;
    bool m_CreationQoSApplied;
    int32_t m_AppliedPriority;
    int32_t m_AppliedSchedulingPriority;

    // Opened by ThreadRun once the handle is stored and the priority applied; the new thread waits for it
    // before it runs anything, so it never sees its own record half set up.
    std::atomic<bool> m_StartGate;
};

typedef int (*ThreadCreateFunction)(pthread_t* handle, const pthread_attr_t* attr, void* (*entry)(void*), void* argument);
// Test seam: what ThreadRun creates platform threads with, so tests can fail creation as a process out of
// threads would; null restores pthread_create.
void SetThreadCreateFunction(ThreadCreateFunction create);

void ThreadConstruct(Thread& thread);
bool ThreadRun(Thread& thread, ThreadEntryFunction entry, void* userData, uint32_t stackSize, int32_t processor);
void ThreadWaitForExit(Thread& thread, bool signalQuit);
void ThreadSignalQuit(Thread& thread);
// Returns true when the new level was applied to a running thread.
bool ThreadSetPriority(Thread& thread, int32_t priority);
void ThreadSetName(Thread& thread, const char* name);

// The priority tables, as pure functions of the level (and of the policy's range and the thread's normal
// priority for the scheduling value).
uint32_t ThreadQoSClassForPriority(int32_t priority);
int32_t ThreadSchedulingPriorityFor(int32_t priority, int32_t policyMin, int32_t policyMax, int32_t normal);

// Names longer than the platform's 15 characters are cut (never inside a UTF-8 sequence).
enum : uint32_t
{
    kThreadMaxPlatformNameLength = 15,
};
void ThreadPlatformName(const char* name, char (&out)[kThreadMaxPlatformNameLength + 1]);

void SetMainThreadId();
ThreadId GetMainThreadId();
ThreadId CurrentThreadId();
bool CurrentThreadIsMainThread();

// Whole seconds through single precision, rounded down, plus the rest in whole microseconds. A negative
// interval is refused by the platform (no sleep).
void ThreadSleep(double seconds);
timespec ThreadSleepInterval(double seconds);

inline void ThreadYieldProcessor()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// Fatal-error paths of the engine stop the process when this is false; always false here.
bool PlatformFlagQuery();
