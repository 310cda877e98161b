/*
 * Stores the command buffers attached to each rendering event of an owner and runs them when the
 * event is raised. Each event has two parallel arrays, where mask i belongs to buffer i, so a
 * change to one must be made to the other. The lists own one reference for each attachment, taken
 * when a buffer is added and given back when it is removed or cleared. The registrar at the end
 * installs these functions as the table through which cameras and lights call them.
 */
#include "Runtime/Meshes/CommandBuffers/CommandBufferEventLists.h"

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"

namespace
{
bool ValidEvent(const CommandBufferEventLists& lists, int32_t event) { return event >= 0 && event < lists.eventCount; }
} // namespace

CommandBufferEventLists* CommandBufferEventListsConstruct(int32_t eventCount)
{
    CommandBufferEventLists* lists = OrvixNew<CommandBufferEventLists>(kMemRenderer);
    // A negative count becomes 0, which keeps the array sizes valid and makes ValidEvent refuse
    // every event.
    lists->eventCount = eventCount < 0 ? 0 : eventCount;
    lists->buffers = new dynamic_array<RenderingCommandBuffer*>[static_cast<size_t>(lists->eventCount)];
    lists->masks = new dynamic_array<uint32_t>[static_cast<size_t>(lists->eventCount)];
    return lists;
}

CommandBufferEventLists* CommandBufferEventListsCopy(const CommandBufferEventLists& source)
{
    CommandBufferEventLists* lists = CommandBufferEventListsConstruct(source.eventCount);
    for (int32_t e = 0; e < source.eventCount; ++e)
    {
        // Each buffer is cloned, not shared, so the copy has its own buffers to release. One
        // attached to two events becomes two separate clones.
        for (RenderingCommandBuffer* buffer : source.buffers[e])
            lists->buffers[e].push_back(OrvixNew<RenderingCommandBuffer>(buffer->GetMemoryLabel(), buffer->GetMemoryLabel(), *buffer));
        lists->masks[e] = source.masks[e];
    }
    return lists;
}

void CommandBufferEventListsDestroy(CommandBufferEventLists* lists)
{
    if (lists == nullptr)
        return;
    // Must come before the arrays are freed: they hold plain pointers, and deleting them would not
    // release the buffers.
    RemoveAllCommandBuffers(*lists);
    delete[] lists->buffers;
    delete[] lists->masks;
    OrvixDelete(lists, kMemRenderer);
}

void RemoveAllCommandBuffers(CommandBufferEventLists& lists)
{
    for (int32_t e = 0; e < lists.eventCount; ++e)
        CommandBufferEventListsClearEvent(lists, e);
}

void CommandBufferEventListsClearEvent(CommandBufferEventLists& lists, int32_t event)
{
    if (!ValidEvent(lists, event))
        return;
    // A buffer attached twice is released twice, once for each reference it was given.
    for (RenderingCommandBuffer* buffer : lists.buffers[event])
        buffer->Release();
    lists.buffers[event].clear();
    lists.masks[event].clear();
}

int32_t CommandBufferEventListsTotalCount(const CommandBufferEventLists& lists)
{
    size_t total = 0;
    for (int32_t e = 0; e < lists.eventCount; ++e)
        total += lists.buffers[e].size();
    return static_cast<int32_t>(total);
}

// Runs the matching buffers in the order they were attached; a single common bit is enough. A
// buffer attached with 0x3C0 (bits 6-9) runs for mask 0x40 (bit 6) but not for 0x400 (bit 10), and
// a mask of 0 matches nothing.
void ExecuteCommandBuffersForEvent(CommandBufferEventLists& lists, int32_t event, uint32_t mask, const CommandBufferContext& context)
{
    if (!ValidEvent(lists, event))
        return;
    // Indexed: a buffer's commands cannot detach buffers, but a plug-in callback might reach script code.
    for (size_t i = 0; i < lists.buffers[event].size(); ++i)
        if (lists.masks[event][i] & mask)
            lists.buffers[event][i]->Execute(context, false, nullptr);
}

void CommandBufferEventListsReleaseResolved(CommandBufferEventLists& lists)
{
    for (int32_t e = 0; e < lists.eventCount; ++e)
        for (RenderingCommandBuffer* buffer : lists.buffers[e])
            buffer->ReleaseResolved();
}

bool CommandBufferEventListsAdd(CommandBufferEventLists& lists, int32_t event, RenderingCommandBuffer& buffer, uint32_t mask)
{
    if (!ValidEvent(lists, event))
        return false;
    // Duplicates are not looked for: a buffer added twice to an event holds two references and
    // runs twice.
    buffer.AddRef();
    lists.buffers[event].push_back(&buffer);
    lists.masks[event].push_back(mask);
    return true;
}

bool CommandBufferEventListsRemove(CommandBufferEventLists& lists, int32_t event, RenderingCommandBuffer& buffer)
{
    if (!ValidEvent(lists, event))
        return false;
    // Takes out only the first match, so a buffer added twice needs two removals.
    dynamic_array<RenderingCommandBuffer*>& buffers = lists.buffers[event];
    for (size_t i = 0; i < buffers.size(); ++i)
        if (buffers[i] == &buffer)
        {
            buffers.erase(buffers.begin() + i);
            lists.masks[event].erase(lists.masks[event].begin() + i);
            // Comes last because it may drop the final reference; the arrays no longer mention the
            // buffer by then.
            buffer.Release();
            return true;
        }
    return false;
}

CommandBufferEventLists& CameraCommandBufferEvents(Camera& camera)
{
    // The lists are made at the first request, so a camera that never asks for them keeps a null
    // pointer.
    if (camera.m_CommandBuffers == nullptr)
        camera.m_CommandBuffers = CommandBufferEventListsConstruct(kCameraCommandBufferEventCount);
    return *camera.m_CommandBuffers;
}

namespace
{
void ExecuteEvent(CommandBufferEventLists& lists, int32_t event, uint32_t mask, ShaderPassContext& pass, ShaderPropertySheet& globals,
    RenderNodeQueue& queue)
{
    // The context lives on the stack and only points at the caller's objects, so it is good for
    // this call alone.
    ExecuteCommandBuffersForEvent(lists, event, mask, CommandBufferContext{&pass, &globals, &queue});
}

// The entries follow the member order of CommandBufferEventOps.
const CommandBufferEventOps kEventOps = {&ExecuteEvent, &CommandBufferEventListsReleaseResolved, &CommandBufferEventListsDestroy,
    &CommandBufferEventListsConstruct, &CommandBufferEventListsTotalCount};

void InstallEventOps(void*) { SetCommandBufferEventOps(&kEventOps); }
void RemoveEventOps(void*)
{
    // Removes only its own table, so one that someone else has installed since then stays in
    // place.
    if (GetCommandBufferEventOps() == &kEventOps)
        SetCommandBufferEventOps(nullptr);
}
RuntimeInitializeAndCleanupRegistrar s_EventOps(&InstallEventOps, &RemoveEventOps);
} // namespace
