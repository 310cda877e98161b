#pragma once
// Per-event lists of attached command buffers with one mask each, as cameras (25 events) and lights
// (6 events) hold them. Each attached buffer counts one reference. Main thread only.
#include "Runtime/Meshes/CommandBufferEvents.h"
#include "Runtime/Meshes/CommandBuffers/RenderingCommandBuffer.h"

struct CommandBufferEventLists
{
    int32_t eventCount = 0;
    dynamic_array<RenderingCommandBuffer*>* buffers = nullptr;
    dynamic_array<uint32_t>* masks = nullptr;
};

CommandBufferEventLists* CommandBufferEventListsConstruct(int32_t eventCount);
// Every buffer of the source is copied into a buffer of its own (count 1) under the source buffer's label.
CommandBufferEventLists* CommandBufferEventListsCopy(const CommandBufferEventLists& source);
void CommandBufferEventListsDestroy(CommandBufferEventLists* lists);
void RemoveAllCommandBuffers(CommandBufferEventLists& lists);
void CommandBufferEventListsClearEvent(CommandBufferEventLists& lists, int32_t event);
int32_t CommandBufferEventListsTotalCount(const CommandBufferEventLists& lists);
void ExecuteCommandBuffersForEvent(CommandBufferEventLists& lists, int32_t event, uint32_t mask, const CommandBufferContext& context);
void CommandBufferEventListsReleaseResolved(CommandBufferEventLists& lists);

// What camera and light code uses to attach and detach single buffers. Attaching takes a reference,
// detaching gives it back; false for an event outside the lists.
bool CommandBufferEventListsAdd(CommandBufferEventLists& lists, int32_t event, RenderingCommandBuffer& buffer, uint32_t mask);
bool CommandBufferEventListsRemove(CommandBufferEventLists& lists, int32_t event, RenderingCommandBuffer& buffer);
// A camera's lists: made with the camera, or on first attachment when the library started after it.
CommandBufferEventLists& CameraCommandBufferEvents(class Camera& camera);
