#include "Modules/StaticModules.h"

#include "Modules/Animation/AnimationModule.h"
#include "Modules/Audio/AudioModule.h"
#include "Modules/Networking/NetworkingModule.h"
#include "Modules/Particles/ParticlesModule.h"
#include "Modules/Physics/PhysicsModule.h"
#include "Modules/Text/TextRenderingModule.h"
#include "Modules/UI/UIModule.h"
#include "Modules/Video/VideoModule.h"
#include "Runtime/Cameras/VR/VRModule.h"
#include "Runtime/IMGUI/IMGUIModule.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/ScriptingBridge/JsonSerializationModule.h"
#include "Runtime/Textures/ImageCodecs.h"

namespace
{
// Before any module's own initialisation, so that the engine start-up finds the registration.
void InstallModuleRegistration(void*) { SetStaticModuleRegistration(&RegisterStaticallyLinkedModules); }
void RemoveModuleRegistration(void*) { SetStaticModuleRegistration(nullptr); }

RuntimeInitializeAndCleanupRegistrar s_Registration(&InstallModuleRegistration, &RemoveModuleRegistration, -2);
} // namespace

void RegisterStaticallyLinkedModules()
{
    // First: its interface must be installed before the classes that register animation bindings start.
    RegisterAnimationModule(GetGlobalCallbacks());
    // Before audio: shutting its device down gives the audio output back.
    RegisterVRModule(GetGlobalCallbacks());
    RegisterVideoModule(GetGlobalCallbacks());
    VideoUnitRegisterCallbacks(GetGlobalCallbacks());
    RegisterPhysicsModule(GetGlobalCallbacks());
    RegisterNetworkingModule(GetGlobalCallbacks());
    RegisterAudioModule(GetGlobalCallbacks());
    RegisterTextRenderingModule(GetGlobalCallbacks());
    RegisterUIModule(GetGlobalCallbacks());
    RegisterIMGUIModule(GetGlobalCallbacks());
    RegisterParticleSystemModuleInterface(GetGlobalCallbacks());
    JsonTransferReaderRegisterModule(GetGlobalCallbacks());
    RegisterImageConversionModule(GetGlobalCallbacks());
}
