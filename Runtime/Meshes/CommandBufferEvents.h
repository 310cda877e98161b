#pragma once
// What cameras (and lights) call at their rendering events. The command buffers sit above the cameras
// (they draw render nodes, take pooled targets and apply material passes), so their library installs
// these entries when it starts; an owner without lists, or a player without the library, runs nothing.
#include <cstdint>

class RenderNodeQueue;
class ShaderPropertySheet;
struct CommandBufferEventLists;
struct ShaderPassContext;

enum : int32_t
{
    kCameraCommandBufferEventCount = 25,
    kLightCommandBufferEventCount = 6,
};

// The camera events the forward loop and the camera render raise.
enum CameraCommandBufferEvent : int32_t
{
    kCameraEventBeforeForwardOpaque = 10,
    kCameraEventAfterForwardOpaque = 11,
    kCameraEventBeforeForwardAlpha = 16,
    kCameraEventAfterForwardAlpha = 17,
    kCameraEventBeforeHaloAndLensFlares = 23,
    kCameraEventAfterHaloAndLensFlares = 24,
};

// The events a light's shadow rendering raises. The map events' masks name what is drawn: the cube faces
// (bits 0-5), the cascades (bits 6-9) or the spot view (bit 10).
enum LightCommandBufferEvent : int32_t
{
    kLightEventBeforeShadowMap = 0,
    kLightEventAfterShadowMap = 1,
    kLightEventBeforeScreenspaceMask = 2,
    kLightEventAfterScreenspaceMask = 3,
    kLightEventBeforeShadowMapPass = 4,
    kLightEventAfterShadowMapPass = 5,
};

struct CommandBufferEventOps
{
    void (*execute)(CommandBufferEventLists& lists, int32_t event, uint32_t mask, ShaderPassContext& context, ShaderPropertySheet& globals,
        RenderNodeQueue& queue);
    void (*releaseResolved)(CommandBufferEventLists& lists);
    void (*destroy)(CommandBufferEventLists* lists);
    CommandBufferEventLists* (*construct)(int32_t eventCount);
    int32_t (*count)(const CommandBufferEventLists& lists);
};
void SetCommandBufferEventOps(const CommandBufferEventOps* ops);
const CommandBufferEventOps* GetCommandBufferEventOps();

// An owner's empty lists for its events; null in a player without the library.
CommandBufferEventLists* CreateCommandBufferEvents(int32_t eventCount);
// The owners' calls; each does nothing for null lists.
void ExecuteCommandBufferEvent(CommandBufferEventLists* lists, int32_t event, uint32_t mask, ShaderPassContext& context, ShaderPropertySheet& globals,
    RenderNodeQueue& queue);
void ReleaseCommandBufferEvents(CommandBufferEventLists* lists);
// Command buffers attached over all events.
int32_t CommandBufferEventsCount(const CommandBufferEventLists* lists);
// Frees the lists (releasing their buffers) and nulls the pointer.
void DestroyCommandBufferEvents(CommandBufferEventLists*& lists);
