/*
 * Builds and tears down the component's four heap blocks, keeps its settings in range and advances
 * the cycle clock. The constructor allocates state, settings, module set and particle storage
 * under one memory label and leaves a copy of that label in the storage. State and settings die
 * with the component, while the module set shares the storage's reference count. Class start-up
 * creates the update manager, installs the modules and routes mesh messages to the shape module.
 */
#include "Modules/Particles/ParticleSystem.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleSystemPropertyBinding.h"
#include "Modules/Particles/ParticleSystemTransfer.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"

namespace
{
template<class T, class... Arguments>
T* NewBlock(MemoryLabel label, Arguments... arguments)
{
    // Blocks get at least 16-byte alignment, more when the type asks for it. The memory does not
    // come from operator new, so a block has to go back through DeleteBlock with the same label.
    void* memory = AllocateWithLabel(sizeof(T), alignof(T) > 16 ? alignof(T) : 16, label, kAllocateOptionNone, __FILE__, __LINE__);
    if (memory == nullptr)
        __builtin_trap(); // out of memory, already reported by the memory manager
    return new (memory) T(arguments...);
}

template<class T>
void DeleteBlock(T*& block, MemoryLabel label)
{
    // Null is accepted, and the caller's pointer is cleared at the end, so a second call on the
    // same pointer does nothing.
    if (block == nullptr)
        return;
    block->~T();
    FreeWithLabel(block, label);
    block = nullptr;
}
} // namespace

ParticleSystemMainSettings::ParticleSystemMainSettings() { ResetToDefaults(); }

void ParticleSystemMainSettings::ResetToDefaults()
{
    // randomSeed is the one setting left untouched here.
    ResetMinMaxCurve(startDelay, kMinMaxCurveScalar, 0.0f);
    duration = 5.0f;
    simulationSpeed = 1.0f;
    autoRandomSeed = true;
    looping = true;
    prewarm = false;
    playOnAwake = true;
    useUnscaledTime = false;
    useRigidbodyForVelocity = true;
    stopAction = kParticleStopActionNone;
    simulationSpace = kParticleSimulationLocal;
    scalingMode = kParticleScalingLocal;
    customSimulationSpace = PPtr<Transform>();
}

void ParticleSystemMainSettings::CheckConsistency()
{
    // NaN from damaged data reads as the smallest value.
    duration = std::isnan(duration) ? 0.1f : std::clamp(duration, 0.1f, 100000.0f);
    // The NaN tests come first because std::max and std::clamp compare with less-than, which is
    // false for NaN, and would hand the NaN back. The curve is rebuilt after its scalar changes.
    startDelay.scalar = std::isnan(startDelay.scalar) ? 0.0f : std::max(startDelay.scalar, 0.0f);
    startDelay.Rebuild();
    simulationSpeed = std::isnan(simulationSpeed) ? 0.0f : std::clamp(simulationSpeed, 0.0f, 100.0f);
    if (!looping)
        prewarm = false;
    else if (prewarm)
        ResetMinMaxCurve(startDelay, kMinMaxCurveScalar, 0.0f);
}

void ParticleEmissionState::Restart(uint32_t seed)
{
    spacing = 0.0f;
    carry = 0.0f;
    random.Seed(seed);
}

ParticlePlaybackState::ParticlePlaybackState()
    : boundsMin(INFINITY, INFINITY, INFINITY), boundsMax(-INFINITY, -INFINITY, -INFINITY), deferredEmitBatches(kMemParticles),
      physicsQueryBatch(kMemParticles)
{
}

void AdvancePlaybackTime(ParticlePlaybackState& state, const ParticleSystemMainSettings& settings, float step)
{
    // With duration 5, time 4.9 and step 0.2, a looping system reaches 5.1 and wraps to 0.1,
    // keeping the overshoot. Landing exactly on 5 does not wrap until the next step. One duration
    // at most is taken off per call, so time ends inside the cycle as long as the step is no
    // longer than the duration.
    state.time += step;
    if (settings.looping)
    {
        if (state.time > settings.duration)
        {
            state.time -= settings.duration;
            state.loopCount += 1;
        }
    }
    else
        state.time = std::min(state.time, settings.duration);
}

bool ReleaseParticleStorageAndModules(ParticleStorage* storage, ParticleSystemModuleSet* modules)
{
    if (storage == nullptr || !storage->ReleaseReference())
        return false;
    // The label is copied out first because it lives in the storage, which is destroyed two lines
    // below. The pointers are passed by value, so the caller's own copies are not cleared.
    MemoryLabel label = storage->blockLabel;
    DeleteBlock(modules, label);
    DeleteBlock(storage, label);
    return true;
}

ParticleSystem::ParticleSystem(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode)
{
    m_State = NewBlock<ParticlePlaybackState>(label);
    m_Settings = NewBlock<ParticleSystemMainSettings>(label);
    m_Modules = NewBlock<ParticleSystemModuleSet>(label, ParticleModulesResetNext());
    m_Modules->Reset();
    m_Particles = NewBlock<ParticleStorage>(label);
    // The last holder may release the storage after the component is gone, so the label has to
    // travel with the block.
    m_Particles->blockLabel = label;
}

ParticleSystem::~ParticleSystem()
{
    MemoryLabel label = GetMemoryLabel();
    DeleteBlock(m_State, label);
    DeleteBlock(m_Settings, label);
    // A geometry job still reading the particles frees them (and the modules) when it lets go.
    ReleaseParticleStorageAndModules(m_Particles, m_Modules);
    // The release cleared just its own copies. From here on, whichever holder lets go last owns
    // the destruction.
    m_Particles = nullptr;
    m_Modules = nullptr;
}

void ParticleSystem::SetStartDelay(float value)
{
    m_Settings->startDelay.scalar = value;
    m_Settings->startDelay.Rebuild();
}

void ParticleSystem::GetTextureSheetTiles(int32_t& tilesX, int32_t& tilesY) const
{
    const UVModule& uv = m_Modules->uv;
    tilesX = uv.enabled ? uv.tilesX : 1;
    tilesY = uv.enabled ? uv.tilesY : 1;
}

void ParticleSystem::InitializeClass()
{
    RegisterRenamedField("ParticleSystem", "speed", "simulationSpeed");
    InitializeParticleUpdateManager();
    InstallParticleModules();
    RegisterParticleSystemAnimationBinding(GetAnimationInterface());
    // A mesh the shape module emits from was changed or is going away.
    MessageHandler& handler = GetMessageHandler();
    // The callbacks capture nothing and find the system through the receiver; the cast relies on
    // their being registered for ParticleSystem's type.
    handler.RegisterCallback(TypeOf(ParticleSystem), kDidModifyMeshDelete,
        [](Component* receiver, int32_t, MessageData&) { ParticleModuleOps::shapeMeshDeleted(static_cast<ParticleSystem*>(receiver)->GetModules().shape); }, nullptr);
    handler.RegisterCallback(TypeOf(ParticleSystem), kDidModifyMesh,
        [](Component* receiver, int32_t, MessageData&) { ParticleModuleOps::shapeMeshModified(static_cast<ParticleSystem*>(receiver)->GetModules().shape); }, nullptr);
}

void ParticleSystem::CleanupClass()
{
    CleanupParticleUpdateManager();
    DestroyParticleSystemPropertyBinding();
}

ORVIX_REGISTER_OBJECT_TRANSFER(ParticleSystem)

ORVIX_IMPLEMENT_CLASS_WITH(ParticleSystem, &ParticleSystem::InitializeClass, nullptr, &ParticleSystem::CleanupClass, false)
