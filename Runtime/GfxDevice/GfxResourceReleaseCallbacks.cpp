/*
 * Three notification lists, each a function-local static built on the first call, so code running
 * during static initialisation can already subscribe through these accessors.
 */
#include "Runtime/GfxDevice/GfxResourceReleaseCallbacks.h"

GfxResourceReleaseCallbacks& GetGfxResourceReleaseCallbacks()
{
    static GfxResourceReleaseCallbacks s_Callbacks;
    return s_Callbacks;
}

GfxResourceReleaseCallbacks& GetGfxDeviceCleanupCallbacks()
{
    static GfxResourceReleaseCallbacks s_Callbacks;
    return s_Callbacks;
}

GfxResourceReleaseCallbacks& GetGfxDeviceRecreatedCallbacks()
{
    static GfxResourceReleaseCallbacks s_Callbacks;
    return s_Callbacks;
}
