#include "Runtime/Meshes/CommandBufferEvents.h"

namespace
{
const CommandBufferEventOps* s_Ops = nullptr;
}

void SetCommandBufferEventOps(const CommandBufferEventOps* ops) { s_Ops = ops; }
const CommandBufferEventOps* GetCommandBufferEventOps() { return s_Ops; }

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

void DestroyCommandBufferEvents(CommandBufferEventLists*& lists)
{
    if (lists && s_Ops)
        s_Ops->destroy(lists);
    lists = nullptr;
}
