#pragma once
// The device runs the texture layer's asynchronous upload passes on the thread that owns the real device,
// so that behind a recording client they run on the render thread, in the order of the command stream.
// The manager itself lives in the texture layer, above the device; the device reaches it through this
// interface. The texture layer installs its one manager while it exists; nothing else implements it.
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxDevice;

class IAsyncUploadManager
{
public:
    // One pass: finished reads, uploads onto device within the slice, then new reads. Stops after the
    // upload of stopAfter when it is not 0. Without a device (a load before graphics start) requests still
    // finish, with nothing uploaded, so that nobody waits on them for ever.
    virtual void TimeSlicedUpdate(GfxDevice* device, int32_t timeSliceMs, int32_t bufferSizeMB, TextureID stopAfter) = 0;
    // Passes of 2 ms stopping after stopAfter, each followed by a wait for the current read, while the
    // request still carries the generation the caller remembered.
    virtual void WaitForRequest(GfxDevice* device, AsyncUploadRequest* request, uint32_t generation, int32_t bufferSizeMB, TextureID stopAfter) = 0;

protected:
    ~IAsyncUploadManager() = default;
};

// Null outside the span between the texture layer's start-up and clean-up.
IAsyncUploadManager* GetAsyncUploadManager();
void SetAsyncUploadManager(IAsyncUploadManager* manager);
