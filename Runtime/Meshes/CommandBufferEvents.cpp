/*
 * Keeps one table of functions and forwards the owners' calls to it, so that they need no link to
 * the library that implements the lists.
 */
#include "Runtime/Meshes/CommandBufferEvents.h"

namespace
{
const CommandBufferEventOps* s_Ops = nullptr;
}

void SetCommandBufferEventOps(const CommandBufferEventOps* ops) { s_Ops = ops; }
const CommandBufferEventOps* GetCommandBufferEventOps() { return s_Ops; }

CommandBufferEventLists* CreateCommandBufferEvents(int32_t eventCount)
{
    // An installed table may leave construct and count null; its other three entries are called
    // without such a check.
    return s_Ops && s_Ops->construct ? s_Ops->construct(eventCount) : nullptr;
}

void ExecuteCommandBufferEvent(CommandBufferEventLists* lists, int32_t event, uint32_t mask, ShaderPassContext& context, ShaderPropertySheet& globals,
    RenderNodeQueue& queue)
{
    if (lists && s_Ops)
        s_Ops->execute(*lists, event, mask, context, globals, queue);
}

void ReleaseCommandBufferEvents(CommandBufferEventLists* lists)
{
    if (lists && s_Ops)
        s_Ops->releaseResolved(*lists);
}

int32_t CommandBufferEventsCount(const CommandBufferEventLists* lists)
{
    return lists && s_Ops && s_Ops->count ? s_Ops->count(*lists) : 0;
}

void DestroyCommandBufferEvents(CommandBufferEventLists*& lists)
{
    if (lists && s_Ops)
        s_Ops->destroy(lists);
    // Cleared whether or not a table is installed, so the owner does not keep the pointer.
    lists = nullptr;
}
