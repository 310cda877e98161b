/*
 * Routes read requests to the installed service or, when there is none, carries them out on the
 * calling thread. Without a service, submitting and reading now both store the final status before
 * they return, so a later wait has nothing to wait for. Closing a file then does nothing, because
 * the direct path keeps no handle between requests.
 */
#include "Runtime/Serialization/Transfer/AsyncReadCommand.h"

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

namespace
{
std::atomic<const AsyncReadService*> s_Service{nullptr};
}

// The release store pairs with the acquire load below: a thread that sees the pointer also sees
// the function table filled in before it. Only the pointer is kept, so the table must outlive its
// use.
void AsyncReadSetService(const AsyncReadService* service) { s_Service.store(service, std::memory_order_release); }
const AsyncReadService* AsyncReadGetService() { return s_Service.load(std::memory_order_acquire); }

int32_t AsyncReadExecuteUncached(const AsyncReadCommand& command)
{
    if (command.cancelled.load() != 0)
        return kAsyncReadFailed;
    File file;
    if (!file.Open(command.path, kFileOpenRead))
    {
        ErrorStringFormat("Could not open file %s for read", command.path.c_str());
        return kAsyncReadFailed;
    }
    // A request for 0 bytes still needs the file to open, then completes without reading. A short
    // read, say 60 of 100 bytes, counts as failed.
    const uint64_t read = command.size ? file.ReadAt(command.offset, command.buffer, command.size) : 0;
    file.Close();
    return read == command.size ? kAsyncReadComplete : kAsyncReadFailed;
}

void AsyncReadSubmit(AsyncReadCommand& command)
{
    if (const AsyncReadService* service = AsyncReadGetService())
        service->submit(command);
    else
        command.status.store(AsyncReadExecuteUncached(command));
}

void AsyncReadWaitForCompletion(AsyncReadCommand& command)
{
    if (command.status.load() != kAsyncReadInProgress)
        return;
    if (const AsyncReadService* service = AsyncReadGetService())
        service->waitForCompletion(command);
}

void AsyncReadNow(AsyncReadCommand& command)
{
    if (const AsyncReadService* service = AsyncReadGetService())
        service->readNow(command);
    else
        command.status.store(AsyncReadExecuteUncached(command));
}

void AsyncReadCloseFile(const CoreString& path)
{
    if (const AsyncReadService* service = AsyncReadGetService())
        service->closeFile(path);
}
