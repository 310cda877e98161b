#pragma once
// A request to read a byte range of a file into a caller's buffer, and the read service that serves
// such requests. The asynchronous read manager installs itself as the service while it runs; without
// one, requests are read at once on the calling thread.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Threads/Semaphore.h"

enum AsyncReadStatus : int32_t
{
    kAsyncReadComplete = 0,
    kAsyncReadInProgress = 1,
    kAsyncReadFailed = 2,
    kAsyncReadNotIssued = 3,
};

// Owned by the caller; it must stay alive and unmoved while its status is kAsyncReadInProgress.
struct AsyncReadCommand
{
    AsyncReadCommand() : path(kMemFile) {}
    AsyncReadCommand(const AsyncReadCommand&) = delete;
    AsyncReadCommand& operator=(const AsyncReadCommand&) = delete;

    CoreString path;
    uint64_t offset = 0;
    uint64_t size = 0;
    void* buffer = nullptr;
    std::atomic<int32_t> status{kAsyncReadNotIssued};
    // Non-zero: completed as failed without touching the file.
    std::atomic<int32_t> cancelled{0};
    // A thread waits on completion; guarded by the service's queue lock.
    bool waiting = false;
    Semaphore completion;
};

struct AsyncReadService
{
    void (*submit)(AsyncReadCommand& command);
    void (*waitForCompletion)(AsyncReadCommand& command);
    void (*readNow)(AsyncReadCommand& command);
    void (*closeFile)(const CoreString& path);
};

// Null removes the service.
void AsyncReadSetService(const AsyncReadService* service);
const AsyncReadService* AsyncReadGetService();

void AsyncReadSubmit(AsyncReadCommand& command);
// Returns once the status has left kAsyncReadInProgress.
void AsyncReadWaitForCompletion(AsyncReadCommand& command);
void AsyncReadNow(AsyncReadCommand& command);
// Closes the service's cached handle of the path, if it keeps one.
void AsyncReadCloseFile(const CoreString& path);

// Reads the request on the calling thread through a file of its own: the status it ends with
// (complete only when every byte was read). Logs "Could not open file %s for read" when the file
// cannot be opened. Does not store the status.
int32_t AsyncReadExecuteUncached(const AsyncReadCommand& command);
