/*
 * Lets engine code reach modules through global pointers instead of calling them directly: a
 * setter stores a pointer in a slot and the matching getter hands it back, null until then.
 * Setters neither free the old object nor take ownership of the new one, so a module must outlive
 * its use or be replaced first. A box overlap test, independent of the slots, closes the code.
 */
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"

#include <cmath>

namespace
{
// Slots without an initialiser are null too, since statics are zeroed before any code runs.
IAnimation* s_Animation;
IAudio* s_Audio;
IEnlighten* s_Enlighten;
IIMGUI* s_IMGUI;
IParticleSystem* s_ParticleSystem;
IPhysics* s_Physics;
IRaycast* s_Raycast;
ITextRendering* s_TextRendering;
IVideo* s_Video;
INetworkTransport* s_NetworkTransport = nullptr;
INetworkSync* s_NetworkSync = nullptr;
IPhysicsSceneExtension* s_PhysicsSceneExtension = nullptr;
NetworkViewOfComponentFunction s_NetworkViewOfComponent = nullptr;
IVRDevice* s_VRDevice;
IUISystem* s_UISystem;
IConnect* s_Connect;
} // namespace

IAnimation* GetAnimationInterface() { return s_Animation; }
void SetAnimationInterface(IAnimation* module) { s_Animation = module; }
IAudio* GetAudioInterface() { return s_Audio; }
void SetAudioInterface(IAudio* module) { s_Audio = module; }
IEnlighten* GetEnlightenInterface() { return s_Enlighten; }
void SetEnlightenInterface(IEnlighten* module) { s_Enlighten = module; }
IIMGUI* GetIMGUIInterface() { return s_IMGUI; }
void SetIMGUIInterface(IIMGUI* module) { s_IMGUI = module; }
IParticleSystem* GetParticleSystemInterface() { return s_ParticleSystem; }
void SetParticleSystemInterface(IParticleSystem* module) { s_ParticleSystem = module; }
IPhysics* GetPhysicsInterface() { return s_Physics; }
void SetPhysicsInterface(IPhysics* module) { s_Physics = module; }
IRaycast* GetRaycastInterface() { return s_Raycast; }
void SetRaycastInterface(IRaycast* module) { s_Raycast = module; }
ITextRendering* GetTextRenderingInterface() { return s_TextRendering; }
void SetTextRenderingInterface(ITextRendering* module) { s_TextRendering = module; }
IVideo* GetVideoInterface() { return s_Video; }
void SetVideoInterface(IVideo* module) { s_Video = module; }
IVRDevice* GetVRDevice() { return s_VRDevice; }
void SetVRDevice(IVRDevice* device) { s_VRDevice = device; }
INetworkTransport* GetNetworkTransportInterface() { return s_NetworkTransport; }
void SetNetworkTransportInterface(INetworkTransport* transport) { s_NetworkTransport = transport; }
void SetUISystemInterface(IUISystem* module) { s_UISystem = module; }
void SetConnectInterface(IConnect* module) { s_Connect = module; }
// There is no slot or setter behind this getter, so callers always get null; the same goes for the
// other getters below that return nullptr.
IPhysics2D* GetPhysics2DInterface() { return nullptr; }
INetworkSync* GetNetworkSyncOptionalInterface() { return s_NetworkSync; }
void SetNetworkSyncOptionalInterface(INetworkSync* module) { s_NetworkSync = module; }
NetworkViewOfComponentFunction GetNetworkViewOfComponentFunction() { return s_NetworkViewOfComponent; }
void SetNetworkViewOfComponentFunction(NetworkViewOfComponentFunction function) { s_NetworkViewOfComponent = function; }
void* GetGraphicsOptionalInterface() { return nullptr; }
void* GetPresentOptionalInterface() { return nullptr; }
void* GetPhysicsSceneOptionalInterfaceA() { return nullptr; }
IPhysicsSceneExtension* GetPhysicsSceneOptionalInterfaceB() { return s_PhysicsSceneExtension; }
void SetPhysicsSceneOptionalInterfaceB(IPhysicsSceneExtension* extension) { s_PhysicsSceneExtension = extension; }
void* GetPlayerLoopOptionalInterface() { return nullptr; }
void* GetCullingOptionalInterface() { return nullptr; }
void* GetLightingOptionalInterface() { return nullptr; }

// Tests count boxes against four others, whose coordinates are stored per axis. Each entry in
// boxes is six floats, the centre x, y, z and then the half sizes. A count of zero or less gives
// false.
bool AnyBoxOverlapsQuad(const float centreX[4], const float centreY[4], const float centreZ[4], const float extentX[4],
    const float extentY[4], const float extentZ[4], const float* boxes, int count)
{
    for (int i = 0; i < count; ++i)
    {
        // Box 2 starts at float 12 and ends at 17, so boxes must hold count * 6 floats.
        const float* box = boxes + i * 6;
        // Four lanes at once; the compiler vectorises the fixed-width loop.
        bool hit = false;
        for (int lane = 0; lane < 4; ++lane)
        {
            // Boxes overlap on an axis when their centres are no further apart than their half
            // sizes added: centres 0 and 3 with half sizes 1 and 2 give 3 <= 3, so touching
            // counts.
            const bool x = std::fabs(box[0] - centreX[lane]) <= box[3] + extentX[lane];
            const bool y = std::fabs(box[1] - centreY[lane]) <= box[4] + extentY[lane];
            const bool z = std::fabs(box[2] - centreZ[lane]) <= box[5] + extentZ[lane];
            // All three axes must overlap in the same lane. The & does not short-circuit, which
            // keeps the loop free of branches.
            hit |= x & y & z;
        }
        if (hit)
            return true;
    }
    return false;
}
