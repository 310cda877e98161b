// A particle system's stored record from outside, read as loading reads it onto a game object and then
// simulated: every module the record turns on runs over the particles it emits. The first four bytes are
// the simulation's flags (restart, fixed steps), its step in 1/32 s, the number of steps and whether the
// system plays between them; the rest is the record. A crash, a read past the record or more live
// particles than the storage holds is a fault.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>

#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemSimulate.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/Type.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/CachedReader.h"

namespace
{
constexpr size_t kHeadSize = 4;

// One input's work is its particles times its update passes (a pass per 1/30 s or less of particle time),
// and a pass costs some 40 us in the fuzzing build even over one particle. A record may ask for a million
// particles, a simulation speed of 100 (the head's 8 s of steps become 800 s of particle time) and a
// prewarm of a whole lifetime of up to 100 s: some of the long run's inputs took over a second each. The
// same code runs over fewer particles and shorter spans, so the target simulates at most 40 particles (the
// game's effects keep fewer alive; past 32 the storage grows once), at most 12 s of particle time from the
// head's steps (the catch-up steps start past 5 and 10 s), and prewarms only a system whose particles live
// at most 12 s. The record is read and checked as stored; the limits apply after the consistency pass.
constexpr int32_t kMostParticles = 40;
constexpr float kMostParticleSeconds = 12.0f;
constexpr float kMostPrewarmedLifetime = 12.0f;

void LimitSimulation(ParticleSystem& system)
{
    ParticleSystemModuleSet& modules = system.GetModules();
    modules.initial.maxNumParticles = std::min(modules.initial.maxNumParticles, kMostParticles);
    ParticleSystemMainSettings& settings = system.GetSettings();
    if (settings.prewarm && !(MinMaxCurveValueRange(modules.initial.startLifetime).max <= kMostPrewarmedLifetime))
        settings.prewarm = false;
    // An automatic seed is drawn from the process's one sequence at every play, so that an input's outcome
    // would depend on the inputs before it; the stored seed makes each input replay alone.
    settings.autoRandomSeed = false;
}

bool StartOnce()
{
    SetConsoleHook([](int32_t, const char*, va_list) { return false; });
    ExecuteRuntimeInitializations();
    RegisterAllClasses();
    InitializeRuntimeTypes(*GetTypeRegistry());
    MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object));
    CallClassInitializers(*GetTypeRegistry());
    CallClassPostInitializers(*GetTypeRegistry());
    MessageHandlerResolve(GetMessageHandler());
    // The world plays, as in the game: systems play on awake and take the time manager's steps, and the
    // culling paths run.
    TimeManager* time = ObjectProduce<TimeManager>();
    SetGameManager(kTimeManagerSlot, time);
    SetWorldPlayingFlag(true);
    time->ResetTime(true);
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_Started = StartOnce();
    if (!s_Started || size < kHeadSize)
        return 0;
    const uint32_t flags = data[0] & (kParticleSimulateFixedStep | kParticleSimulateRestart);
    const float step = static_cast<float>(data[1]) / 32.0f;
    const int steps = 1 + data[2] % 8;
    const bool play = (data[3] & 1) != 0;

    // One game object with its transform and the system's renderer for every input (making and destroying
    // them was a third of a run). Each input is read into a freshly made system that joins the object as
    // loading adds a stored component, without the two resets to defaults that adding one from a script runs
    // (a fifth of a run, and the record overwrites them); it is removed afterwards.
    static GameObject* s_Effect = [] {
        const char* components[] = {"Transform", nullptr};
        GameObject* effect = CreateGameObjectWithComponents("Effect", components);
        // Adding a system the way a script does brings its renderer, which stays when the system goes.
        if (DestroyObjectChecked(AddComponentByName(*effect, "ParticleSystem", nullptr), true) != 1)
            abort();
        return effect;
    }();
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    if (system == nullptr)
        abort();
    const uint64_t byteSize = size - kHeadSize;
    MemoryCacheReader cache(data + kHeadSize, byteSize);
    BinaryStreamReader reader(kReadWriteFromSerializedFile, system->GetMemoryLabel());
    reader.SetCachedReader(cache, 0, byteSize);
    TransferObjectRead(*system, reader);
    // The record's stored game-object link reads as none here (the seeds are detached systems); a scene's
    // system is linked to the object that lists it, so its transform and hierarchy paths run.
    s_Effect->AddComponentNoAwake(system);
    if (reader.EndReading() == byteSize && !reader.GetCachedReader().IsOutOfBounds())
    {
        system->CheckConsistency();
        LimitSimulation(*system);
        system->AwakeFromLoad(kDidLoadFromDisk);
        // Particle time runs at the system's speed, which the consistency pass keeps in [0, 100].
        const float particleStep = step * system->GetSettings().simulationSpeed;
        float simulated = 0.0f;
        for (int i = 0; i < steps && simulated + particleStep <= kMostParticleSeconds; ++i, simulated += particleStep)
        {
            if (play && i == 1)
                system->Play(true);
            ParticleSystemSimulate(*system, i == 0 ? flags : flags & kParticleSimulateFixedStep, step);
            if (system->GetParticles().GetParticleCount() > system->GetParticles().GetCapacity())
                abort();
        }
    }
    const size_t components = s_Effect->GetComponentCount();
    if (DestroyObjectChecked(system, true) != 1 || s_Effect->GetComponentCount() != components - 1)
        abort();
    return 0;
}
