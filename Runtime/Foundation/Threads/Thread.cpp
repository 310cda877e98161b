#include "Runtime/Foundation/Threads/Thread.h"

static pthread_t s_MainThread;
static bool s_MainThreadSet;

void SetMainThreadId()
{
    s_MainThread = pthread_self();
    s_MainThreadSet = true;
}

ThreadId CurrentThreadId() { return pthread_self(); }

bool CurrentThreadIsMainThread() { return s_MainThreadSet && pthread_equal(s_MainThread, pthread_self()); }
