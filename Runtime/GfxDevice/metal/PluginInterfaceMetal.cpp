/*
 * Offers plug-ins a table of functions that reach the Metal objects in use, and keeps a second
 * table of framework classes found by name. At startup the registrar's callback fills the function
 * table and registers its address under a GUID. The device, command buffer and encoder functions
 * look up the current device on each call and give null, or do nothing, when it is not Metal.
 * GetMetalClass returns null until LookupMetalClasses has run.
 */
#include "Runtime/GfxDevice/metal/PluginInterfaceMetal.h"

#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"

namespace
{
// The device that renders now, when it is the Metal one; no lock: the functions are for its thread.
GfxDeviceMetal* CurrentMetalDevice()
{
    GfxDevice* device = GetRenderThreadGfxDevicePtr();
    return device && device->GetRenderer() == kRendererMetal ? static_cast<GfxDeviceMetal*>(device) : nullptr;
}

// A plug-in's result stays alive until its autorelease pool drains, even when the device lets go of it
// first (an encoder the plug-in ends, a command buffer committed meanwhile).
template <class T>
T* RetainedAutoreleased(T* object)
{
    if (object)
    {
        // The two calls balance, so the plug-in owns no reference and must retain the object
        // itself to keep it past the drain.
        object->retain();
        object->autorelease();
    }
    return object;
}

// The bundle lives as long as the process.
host::MTLFrameworkBundle* PluginMetalBundle() { return host::MTLFrameworkBundle::Get(); }
host::MTLDevice* PluginMetalDevice()
{
    GfxDeviceMetal* device = CurrentMetalDevice();
    return RetainedAutoreleased(device ? device->GetMTLDevice() : nullptr);
}
host::MTLCommandBuffer* PluginCurrentCommandBuffer()
{
    GfxDeviceMetal* device = CurrentMetalDevice();
    return RetainedAutoreleased(device ? device->GetCommandBuffer() : nullptr);
}
host::MTLRenderCommandEncoder* PluginCurrentCommandEncoder()
{
    GfxDeviceMetal* device = CurrentMetalDevice();
    return RetainedAutoreleased(device ? device->GetRenderEncoder() : nullptr);
}
void PluginEndCurrentCommandEncoder()
{
    if (GfxDeviceMetal* device = CurrentMetalDevice())
        device->EndCurrentPass(false);
}
// Handles come from the main thread's device, which is the client's record when a client drives the device.
RenderSurfaceBase* PluginRenderSurfaceFromHandle(RenderSurfaceHandle handle)
{
    GfxDevice* device = GetGfxDevicePtr();
    // With no device or an empty handle there is nothing to resolve, so the handle itself is
    // returned.
    return device && handle ? device->GetRealRenderSurface(handle) : handle;
}
host::MTLTexture* PluginSurfaceTexture(RenderSurfaceBase* surface)
{
    // The cast is not checked against the renderer, so the surface must be a Metal one. The same
    // holds for the two functions below.
    return RetainedAutoreleased(surface ? static_cast<RenderSurfaceMetal*>(surface)->texture : nullptr);
}
host::MTLTexture* PluginSurfaceResolveTexture(RenderSurfaceBase* surface)
{
    // Only a colour surface is asked for a resolve texture, and below only a non-colour one for
    // stencil; the wrong kind gives null.
    return RetainedAutoreleased(surface && surface->colorSurface ? static_cast<RenderSurfaceMetal*>(surface)->resolveTexture : nullptr);
}
host::MTLTexture* PluginSurfaceStencilTexture(RenderSurfaceBase* surface)
{
    return RetainedAutoreleased(surface && !surface->colorSurface ? static_cast<RenderSurfaceMetal*>(surface)->stencilTexture : nullptr);
}

// Static storage keeps the registered address valid while the process runs.
OrvixGraphicsMetalInterface s_Interface;

void RegisterAtStart(void*) { RegisterMetalPluginInterface(); }
RuntimeInitializeAndCleanupRegistrar s_PluginInterfaceRegistrar(&RegisterAtStart, nullptr);

// The order must follow MetalClassIndex, because the same index picks the name here and the slot
// in s_MetalClasses. A name left out at the end would be a null pointer.
const char* const kMetalClassNames[kMetalClassCount] = {"MTLDepthStencilDescriptor", "MTLStencilDescriptor", "MTLRenderPipelineDescriptor",
    "MTLComputePipelineDescriptor", "MTLRenderPipelineColorAttachmentDescriptor", "MTLRenderPassDescriptor", "MTLRenderPassAttachmentDescriptor",
    "MTLRenderPassColorAttachmentDescriptor", "MTLRenderPassDepthAttachmentDescriptor", "MTLRenderPassStencilAttachmentDescriptor", "MTLSamplerDescriptor",
    "MTLVertexDescriptor", "MTLVertexAttributeDescriptor", "MTLVertexBufferLayoutDescriptor", "MTLTextureDescriptor", "MTLCompileOptions"};
const host::MTLClass* s_MetalClasses[kMetalClassCount] = {};
} // namespace

void RegisterMetalPluginInterface()
{
    // Filled by position, before registration makes it reachable. The last three functions share
    // one signature, so swapping them would compile unnoticed.
    s_Interface = OrvixGraphicsMetalInterface{&PluginMetalBundle, &PluginMetalDevice, &PluginCurrentCommandBuffer, &PluginCurrentCommandEncoder,
        &PluginEndCurrentCommandEncoder, &PluginRenderSurfaceFromHandle, &PluginSurfaceTexture, &PluginSurfaceResolveTexture, &PluginSurfaceStencilTexture};
    GetPluginInterfaces()->RegisterInterface(kOrvixGraphicsMetalInterfaceGUID, &s_Interface);
}

void LookupMetalClasses()
{
    const host::MTLFrameworkBundle* bundle = host::MTLFrameworkBundle::Get();
    // Without a bundle each slot is set to null, so a repeated lookup leaves no old entries.
    for (int32_t i = 0; i < kMetalClassCount; ++i)
        s_MetalClasses[i] = bundle ? bundle->classNamed(kMetalClassNames[i]) : nullptr;
}

// Null stands alike for an index out of range, a class not found and a lookup not yet done.
const host::MTLClass* GetMetalClass(MetalClassIndex index) { return index >= 0 && index < kMetalClassCount ? s_MetalClasses[index] : nullptr; }
