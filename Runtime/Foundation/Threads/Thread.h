#pragma once
// Thread identity; the main thread is recorded once at start-up.
#include <pthread.h>

typedef pthread_t ThreadId;

void SetMainThreadId();
ThreadId CurrentThreadId();
bool CurrentThreadIsMainThread();
