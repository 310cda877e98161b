#pragma once
// What native plug-ins that render with Metal reach through the plug-in interface registry, and the Metal
// descriptor classes the device looks up in the framework bundle when it is made.
#include <cstdint>
#include <memory>

#include "Host/Metal/Metal.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GfxPluginInterfaces.h"

// The functions' results are references the caller does not own (the objects live as long as the device
// keeps them); between frames there is no command buffer and outside a pass no encoder.
struct OrvixGraphicsMetalInterface
{
    host::MTLFrameworkBundle* (*MetalBundle)();
    host::MTLDevice* (*MetalDevice)();
    host::MTLCommandBuffer* (*CurrentCommandBuffer)();
    host::MTLRenderCommandEncoder* (*CurrentCommandEncoder)();
    void (*EndCurrentCommandEncoder)();
    RenderSurfaceBase* (*RenderSurfaceFromHandle)(RenderSurfaceHandle handle);
    host::MTLTexture* (*SurfaceTexture)(RenderSurfaceBase* surface);
    host::MTLTexture* (*SurfaceResolveTexture)(RenderSurfaceBase* surface);
    host::MTLTexture* (*SurfaceStencilTexture)(RenderSurfaceBase* surface);
};
inline constexpr OrvixInterfaceGUID kOrvixGraphicsMetalInterfaceGUID = {0x992C8EAEA95811E5ull, 0x9A62C4B5B9876117ull};

// Fills the table and registers it; runs with the runtime's initialise functions.
void RegisterMetalPluginInterface();

// The descriptor classes, in the order they are looked up; a class the bundle lacks stays null.
enum MetalClassIndex : int32_t
{
    kMetalClassDepthStencilDescriptor,
    kMetalClassStencilDescriptor,
    kMetalClassRenderPipelineDescriptor,
    kMetalClassComputePipelineDescriptor,
    kMetalClassRenderPipelineColorAttachmentDescriptor,
    kMetalClassRenderPassDescriptor,
    kMetalClassRenderPassAttachmentDescriptor,
    kMetalClassRenderPassColorAttachmentDescriptor,
    kMetalClassRenderPassDepthAttachmentDescriptor,
    kMetalClassRenderPassStencilAttachmentDescriptor,
    kMetalClassSamplerDescriptor,
    kMetalClassVertexDescriptor,
    kMetalClassVertexAttributeDescriptor,
    kMetalClassVertexBufferLayoutDescriptor,
    kMetalClassTextureDescriptor,
    kMetalClassCompileOptions,
    kMetalClassCount
};
void LookupMetalClasses();
const host::MTLClass* GetMetalClass(MetalClassIndex index);
// Every Metal descriptor the device makes comes from its looked-up class; empty when the class is missing.
template <class D>
std::unique_ptr<D> NewMetalDescriptor(MetalClassIndex index)
{
    return host::MTLNewDescriptor<D>(GetMetalClass(index));
}
