#pragma once
// One worker thread ("AsyncReadManager") that reads byte ranges of files into callers' buffers, with a
// cache of up to ten open files shared with synchronous reads. While it runs it is the read service of
// the block caches (AsyncReadCommand.h).
//
// Locks: the queue lock (queue, every request's status and waiting flag) is taken before the file lock
// (the open-file cache and each read through it), never the other way.
#include "Runtime/Serialization/Transfer/AsyncReadCommand.h"

// The engine's start-up without graphics creates it, before anything loads; its shutdown destroys it.
void AsyncReadManagerCreate();
// The worker finishes the requests queued at this moment and exits; requests submitted afterwards
// complete at once as failed.
void AsyncReadManagerDestroy();
bool AsyncReadManagerIsRunning();

void AsyncReadRequestSubmit(AsyncReadCommand& command);
void AsyncReadManagerWaitForCompletion(AsyncReadCommand& command);
// Reads on the calling thread (through the open-file cache while the manager runs).
void AsyncReadManagerReadNow(AsyncReadCommand& command);
void AsyncReadManagerCloseFile(const CoreString& path);
// Closes every file the open-file cache holds: after a scene load the files it read are not kept open
// (a file replaced since is then read anew). Reads reopen what they need.
void ClearFilePathCache();

enum : uint32_t
{
    kAsyncReadFileCacheSize = 10,
};
// The paths the open-file cache holds, in entry order (empty entries included); for tests and reports.
void AsyncReadManagerGetCachedPaths(CoreString (&paths)[kAsyncReadFileCacheSize]);
