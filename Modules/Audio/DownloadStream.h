#pragma once
// The stream behind a download that a clip is made from: the web side fills it, the kit reads it through
// the clip's stream file functions, each access under the stream's own lock.
#include <cstdint>

class DownloadStream
{
public:
    virtual void Retain() = 0;
    virtual void Release() = 0;
    virtual bool IsComplete() const = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual uint32_t ExpectedTotalSize() const = 0;
    virtual const uint8_t* Data() const = 0;
    virtual uint32_t ReceivedSize() const = 0;

protected:
    virtual ~DownloadStream() = default;
};
