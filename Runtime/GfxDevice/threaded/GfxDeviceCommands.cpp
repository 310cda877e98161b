/*
 * Carries the out-of-line half of the command stream: turning main-thread proxies into the real
 * device's objects, copying render passes into payloads, and holding the bytes of display lists. A
 * recorded command names proxies, and the resolve functions swap in the real pointers just before
 * the device is called. Vertex declarations differ from the other proxies in that resolving one
 * may also create its real object.
 */
#include "Runtime/GfxDevice/threaded/GfxDeviceCommands.h"

#include <algorithm>
#include <cstring>

#include "Runtime/GfxDevice/GfxDeviceOpsMacros.h"

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

const char* GetGfxCommandName(int32_t id)
{
    switch (id)
    {
// Two commands sharing an Id would give duplicate case labels, so such a clash in the table fails
// to compile.
#define GFX_OP_NAME_CASE(Name, Id) \
    case Id: return #Name;
#define GFX_OP(Name, Ret, Params, Args, Base, Client, Id, When) GFX_PP_IF_COMMAND(Id, GFX_OP_NAME_CASE(Name, Id), )
#include "Runtime/GfxDevice/GfxDeviceOps.def"
#undef GFX_OP
    case kGfxCmdQuit: return "Quit";
    case kGfxCmdDynamicVBOReleaseChunk: return "DynamicVBOReleaseChunk";
    case kGfxCmdDynamicVBODrawChunk: return "DynamicVBODrawChunk";
    case kGfxCmdCallDisplayList: return "CallDisplayList";
    case kGfxCmdEndRecording: return "EndRecording";
    default: return nullptr;
    }
}

void GfxReportArrayOverflow(int32_t count, int32_t max)
{
    ErrorStringFormat("A device command carries %d entries where at most %d fit; none are passed on.", count, max);
}

RenderTargetSetup GfxResolve(const RenderTargetSetup& setup)
{
    RenderTargetSetup real = setup;
    for (int32_t i = 0; i < kMaxSupportedRenderTargets; ++i)
        real.color[i] = GfxResolve(setup.color[i]);
    real.depth = GfxResolve(setup.depth);
    return real;
}

// Counts are clamped before copying, so a negative one becomes 0 and its source array, which may
// then be null, is not touched.
GfxCmdBeginRenderPass::GfxCmdBeginRenderPass(const RenderPassSetup& setup)
    : subPassCount(std::clamp(setup.subPassCount, 0, static_cast<int32_t>(kMaxRenderPassAttachments))),
      attachmentCount(std::clamp(setup.attachmentCount, 0, static_cast<int32_t>(kMaxRenderPassAttachments))), depthAttachment(setup.depthAttachment)
{
    if (subPassCount > 0)
        memcpy(subPasses, setup.subPasses, sizeof(RenderPassSubPass) * static_cast<size_t>(subPassCount));
    if (attachmentCount > 0)
        memcpy(attachments, setup.attachments, sizeof(RenderPassAttachment) * static_cast<size_t>(attachmentCount));
}

// Overwrites the surfaces in place, so run it once per pass: a second run would read a real
// surface as a client record.
void GfxResolveRenderPass(GfxCmdBeginRenderPass& pass)
{
    for (int32_t a = 0; a < pass.attachmentCount; ++a)
        pass.attachments[a].surface = GfxResolve(pass.attachments[a].surface);
}

RenderTargetSetup GfxResolveTargets(const RenderTargetSetup& setup, GfxDevice& device)
{
    RenderTargetSetup real = GfxResolve(setup);
    const int32_t count = setup.colorCount < 0 ? 0 : (setup.colorCount > kMaxSupportedRenderTargets ? kMaxSupportedRenderTargets : setup.colorCount);
    // A slot is null here if it was empty or its proxy has no real surface yet. Slots from count
    // upwards stay as resolved: with colorCount 1, an empty color[1] remains null.
    for (int32_t i = 0; i < count; ++i)
        if (!real.color[i])
            real.color[i] = device.GetBackBufferColorSurface();
    if (!real.depth)
        real.depth = device.GetBackBufferDepthSurface();
    return real;
}

VertexDeclaration* ThreadedVertexDeclarationCache::CreateVertexDeclaration(const VertexChannelsInfo& key)
{
    return reinterpret_cast<VertexDeclaration*>(OrvixNew<ThreadedVertexDeclaration>(kMemGfxThread, key));
}

// Frees the proxy alone; the real declaration belongs to the device.
void ThreadedVertexDeclarationCache::DestroyVertexDeclaration(VertexDeclaration* declaration)
{
    OrvixDelete(reinterpret_cast<ThreadedVertexDeclaration*>(declaration), kMemGfxThread);
}

VertexDeclaration* GfxResolve(VertexDeclaration* declaration)
{
    if (declaration == nullptr)
        return nullptr;
    ThreadedVertexDeclaration* proxy = reinterpret_cast<ThreadedVertexDeclaration*>(declaration);
    // The result is kept in the proxy, so later commands skip the lookup. Without a device, real
    // stays null and the next call tries again.
    if (proxy->real == nullptr)
        if (GfxDevice* device = GetRenderThreadGfxDevicePtr())
            proxy->real = device->GetVertexDeclaration(proxy->key);
    return proxy->real;
}

GfxDisplayList::GfxDisplayList(MemoryLabel label, const void* data, uint32_t size) : m_Label(label), m_Size(size)
{
    // An empty list still gets a one-byte block, while m_Size stays 0.
    m_Data = ORVIX_MALLOC(kMemDynamicArray, size > 0 ? size : 1);
    memcpy(m_Data, data, size);
}

GfxDisplayList::~GfxDisplayList() { ORVIX_FREE(kMemDynamicArray, m_Data); }

void GfxDisplayList::Release()
{
    // fetch_sub returns the count before the decrement: going from 2 to 1 yields 2 and keeps the
    // list, from 1 to 0 yields 1 and deletes it. The count starts at 1, so the creator owes one
    // Release.
    if (m_RefCount.fetch_sub(1) == 1)
        OrvixDelete(this, m_Label);
}
