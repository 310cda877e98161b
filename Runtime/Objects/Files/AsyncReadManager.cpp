/*
 * Reads byte ranges of files on one worker thread, or on the caller's thread, through a small
 * shared cache of open files. A submitted command is queued by pointer under the queue lock; the
 * worker takes the whole queue at once, reads each command under the file lock and reports through
 * Complete, which wakes a waiter. The command and its buffer must therefore stay alive until
 * completion. Create publishes the manager after its thread has started, and Destroy withdraws it
 * before stopping the thread, so later requests find none and fail or are read uncached.
 */
#include "Runtime/Objects/Files/AsyncReadManager.h"

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

namespace
{
struct AsyncReadFileCache
{
    File files[kAsyncReadFileCacheSize];
    CoreString paths[kAsyncReadFileCacheSize];
    // 0 marks a free slot; otherwise this is the value of counter at the slot's last use, so the
    // smallest stamp is the slot to reuse.
    uint32_t stamps[kAsyncReadFileCacheSize] = {};
    uint32_t counter = 0;
};

struct AsyncReadManager
{
    dynamic_array<AsyncReadCommand*> queue{kMemFile};
    Thread worker;
    Semaphore workSignal;
    AsyncReadFileCache files;
    Mutex fileMutex;
};

// The queue lock outlives every manager, so that submitters, waiters and completions racing with a
// shutdown always have a lock to take; it also guards s_AsyncReadManager.
Mutex& QueueMutex()
{
    static Mutex s_QueueMutex;
    return s_QueueMutex;
}
AsyncReadManager* s_AsyncReadManager = nullptr;

// Stores the status and tests waiting under one lock. A waiter sets waiting under the same lock
// after seeing the command still in progress, so the signal cannot fall between its test and its
// wait.
void Complete(AsyncReadCommand& command, int32_t status)
{
    Mutex::AutoLock lock(QueueMutex());
    command.status.store(status);
    if (command.waiting)
        command.completion.Signal();
}

// Under the file lock.
File* OpenThroughCache(AsyncReadFileCache& cache, const CoreString& path)
{
    ++cache.counter;
    for (uint32_t i = 0; i < kAsyncReadFileCacheSize; ++i)
        if (!cache.paths[i].empty() && cache.paths[i] == path)
        {
            cache.stamps[i] = cache.counter;
            return &cache.files[i];
        }
    // Picks the least recently used slot: stamps 7, 3, 5 give the second. Free slots hold 0 and
    // counter is raised before use, so they go first; ties go to the lowest position.
    uint32_t victim = 0;
    for (uint32_t i = 1; i < kAsyncReadFileCacheSize; ++i)
        if (cache.stamps[i] < cache.stamps[victim])
            victim = i;
    if (cache.files[victim].IsOpen())
        cache.files[victim].Close();
    if (cache.files[victim].Open(path, kFileOpenRead))
    {
        cache.stamps[victim] = cache.counter;
        cache.paths[victim] = path;
        return &cache.files[victim];
    }
    ErrorStringFormat("Could not open file %s for read", path.c_str());
    // The slot's former file is already closed, so the slot has to be marked free even though the
    // new file did not open.
    cache.stamps[victim] = 0;
    cache.paths[victim].clear();
    return nullptr;
}

// Under the file lock.
void CloseCachedFiles(AsyncReadFileCache& cache)
{
    for (uint32_t i = 0; i < kAsyncReadFileCacheSize; ++i)
    {
        if (cache.files[i].IsOpen())
            cache.files[i].Close();
        cache.paths[i].clear();
        cache.stamps[i] = 0;
    }
}

// Under the file lock.
int32_t ReadThroughCache(AsyncReadManager& manager, AsyncReadCommand& command)
{
    File* file = OpenThroughCache(manager.files, command.path);
    if (file == nullptr)
        return kAsyncReadFailed;
    // A zero-size command reads nothing but still fails if the file cannot be opened. A short read
    // is a failure too: 1000 bytes where 4096 were asked for.
    const uint64_t read = command.size ? file->ReadAt(command.offset, command.buffer, command.size) : 0;
    return read == command.size ? kAsyncReadComplete : kAsyncReadFailed;
}

void* WorkerMain(void* userData)
{
    AsyncReadManager& manager = *static_cast<AsyncReadManager*>(userData);
    dynamic_array<AsyncReadCommand*> batch(kMemFile);
    batch.reserve(16);
    for (;;)
    {
        // One batch can take commands from several submits, so a later wake-up may find the queue
        // empty and simply passes through.
        manager.workSignal.WaitForSignal();
        // Read before taking the queue: once quit is signalled nothing new is queued, so this batch
        // holds every request left.
        const bool quit = manager.worker.IsQuitSignalled();
        {
            Mutex::AutoLock lock(QueueMutex());
            batch.assign(manager.queue.begin(), manager.queue.end());
            manager.queue.clear();
        }
        for (AsyncReadCommand* command : batch)
        {
            // Cancelling works up to this point; a read that has begun runs to its end.
            if (command->cancelled.load() != 0)
            {
                Complete(*command, kAsyncReadFailed);
                continue;
            }
            manager.fileMutex.Lock();
            const int32_t status = ReadThroughCache(manager, *command);
            manager.fileMutex.Unlock();
            Complete(*command, status);
        }
        batch.clear();
        if (quit)
            break;
    }
    return nullptr;
}

// The manager with its file lock taken, or null; the caller unlocks the file lock.
AsyncReadManager* LockFilesOfRunningManager()
{
    // The file lock is taken while the queue lock is held, so the manager cannot be withdrawn in
    // between. Destroy takes the file lock before deleting it and so waits for this caller.
    Mutex::AutoLock lock(QueueMutex());
    if (s_AsyncReadManager)
        s_AsyncReadManager->fileMutex.Lock();
    return s_AsyncReadManager;
}

void CloseCachedFilesOfRunningManager()
{
    if (AsyncReadManager* manager = LockFilesOfRunningManager())
    {
        CloseCachedFiles(manager->files);
        manager->fileMutex.Unlock();
    }
}

const AsyncReadService kManagerService = {
    AsyncReadRequestSubmit,
    AsyncReadManagerWaitForCompletion,
    AsyncReadManagerReadNow,
    AsyncReadManagerCloseFile,
};
} // namespace

void AsyncReadManagerCreate()
{
    {
        Mutex::AutoLock lock(QueueMutex());
        if (s_AsyncReadManager)
            return;
    }
    AsyncReadManager* manager = OrvixNew<AsyncReadManager>(kMemFile);
    if (manager == nullptr)
        return;
    manager->queue.reserve(16);
    for (CoreString& path : manager->files.paths)
        path = CoreString(kMemFile);
    ThreadSetName(manager->worker, "AsyncReadManager");
    // The manager is not published yet, so a failed start needs no more than deleting it.
    if (!ThreadRun(manager->worker, WorkerMain, manager, 0, -1))
    {
        OrvixDelete(manager, kMemFile);
        return;
    }
    {
        Mutex::AutoLock lock(QueueMutex());
        s_AsyncReadManager = manager;
    }
    FileSystemSetCloseHeldFilesCallback(CloseCachedFilesOfRunningManager);
    AsyncReadSetService(&kManagerService);
}

void AsyncReadManagerDestroy()
{
    AsyncReadManager* manager;
    {
        Mutex::AutoLock lock(QueueMutex());
        manager = s_AsyncReadManager;
        s_AsyncReadManager = nullptr;
    }
    if (manager == nullptr)
        return;
    // Quit has to be set before the signal; otherwise the worker could wake, see no quit and sleep
    // again for good.
    ThreadSignalQuit(manager->worker);
    manager->workSignal.Signal();
    ThreadWaitForExit(manager->worker, false);
    {
        // The worker takes everything queued before it exits; nothing may be left waiting for it.
        Mutex::AutoLock lock(QueueMutex());
        for (AsyncReadCommand* command : manager->queue)
            Complete(*command, kAsyncReadFailed);
        manager->queue.clear();
    }
    manager->fileMutex.Lock();
    CloseCachedFiles(manager->files);
    manager->fileMutex.Unlock();
    FileSystemSetCloseHeldFilesCallback(nullptr);
    AsyncReadSetService(nullptr);
    OrvixDelete(manager, kMemFile);
}

bool AsyncReadManagerIsRunning()
{
    Mutex::AutoLock lock(QueueMutex());
    return s_AsyncReadManager != nullptr;
}

void AsyncReadRequestSubmit(AsyncReadCommand& command)
{
    {
        Mutex::AutoLock lock(QueueMutex());
        if (s_AsyncReadManager)
        {
            // Set before the worker can see the command, or this store could overwrite the result
            // of a read that has already finished.
            command.status.store(kAsyncReadInProgress);
            s_AsyncReadManager->queue.push_back(&command);
            s_AsyncReadManager->workSignal.Signal();
            return;
        }
    }
    // No worker will ever take it: a wait on it must not block.
    Complete(command, kAsyncReadFailed);
}

void AsyncReadManagerWaitForCompletion(AsyncReadCommand& command)
{
    if (command.status.load() != kAsyncReadInProgress)
        return;
    QueueMutex().Lock();
    // Tested again under the lock, because the command may have completed since the first test and
    // no signal would then follow. Completion signals once, so one thread at a time may wait on a
    // command.
    if (command.status.load() != kAsyncReadInProgress)
    {
        QueueMutex().Unlock();
        return;
    }
    command.waiting = true;
    QueueMutex().Unlock();
    command.completion.WaitForSignal();
    Mutex::AutoLock lock(QueueMutex());
    command.waiting = false;
}

void AsyncReadManagerReadNow(AsyncReadCommand& command)
{
    AsyncReadManager* manager = LockFilesOfRunningManager();
    int32_t status;
    if (manager == nullptr)
        status = AsyncReadExecuteUncached(command);
    else
    {
        status = command.cancelled.load() != 0 ? kAsyncReadFailed : ReadThroughCache(*manager, command);
        manager->fileMutex.Unlock();
    }
    Complete(command, status);
}

void AsyncReadManagerCloseFile(const CoreString& path)
{
    AsyncReadManager* manager = LockFilesOfRunningManager();
    if (manager == nullptr)
        return;
    AsyncReadFileCache& cache = manager->files;
    for (uint32_t i = 0; i < kAsyncReadFileCacheSize; ++i)
        if (!cache.paths[i].empty() && cache.paths[i] == path)
        {
            if (cache.files[i].IsOpen())
                cache.files[i].Close();
            cache.paths[i].clear();
            cache.stamps[i] = 0;
        }
    manager->fileMutex.Unlock();
}

void ClearFilePathCache() { CloseCachedFilesOfRunningManager(); }

void AsyncReadManagerGetCachedPaths(CoreString (&paths)[kAsyncReadFileCacheSize])
{
    AsyncReadManager* manager = LockFilesOfRunningManager();
    // Without a manager the caller's strings are emptied, not left as they were.
    for (uint32_t i = 0; i < kAsyncReadFileCacheSize; ++i)
        paths[i] = manager ? manager->files.paths[i] : CoreString();
    if (manager)
        manager->fileMutex.Unlock();
}
