// An animator controller's stored record from outside, read as loading reads it and then played: an Animator
// on a small hierarchy runs the controller's state machines through the director's frames while triggers and
// state requests arrive. The first four bytes are the number of frames, the frame time in 1/64 s, a trigger
// and a state request (indices into the controller's names; the request's low bits are its layer); the rest
// is the record. A crash, a read past the record or a hang in the state machine is a fault.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "Modules/Animation/Animator.h"
#include "Modules/Animation/AnimatorController.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Meshes/PlayableGraph.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/Type.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/CachedReader.h"

namespace
{
constexpr size_t kHeadSize = 4;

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
    // One worker: the frames' jobs run as in the player, without a thread per core for each fuzzer.
    InitializeJobSystem(1);
    SetWorldPlayingFlag(true);
    return GetDirectorManagerPtr() != nullptr;
}

// The index-th name of the controller's string table (its parameters', states' and layers' hashes), or 0.
uint32_t NameHash(const AnimatorController& controller, uint32_t index)
{
    const auto& names = controller.GetTOS();
    if (names.empty())
        return 0;
    auto it = names.begin();
    std::advance(it, index % names.size());
    return it->first;
}

void Frame(float delta)
{
    DirectorManager& director = GetDirectorManager();
    director.FrameStart(1.0f, delta, delta);
    director.RunStage(3);
    director.RunStage(4);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_Started = StartOnce();
    if (!s_Started)
        abort();
    if (size < kHeadSize)
        return 0;
    const int frames = 1 + data[0] % 8;
    const float delta = static_cast<float>(data[1]) / 64.0f;

    AnimatorController* controller = ObjectProduce<AnimatorController>();
    const uint64_t byteSize = size - kHeadSize;
    MemoryCacheReader cache(data + kHeadSize, byteSize);
    BinaryStreamReader reader(kReadWriteFromSerializedFile, controller->GetMemoryLabel());
    reader.SetCachedReader(cache, 0, byteSize);
    TransferObjectRead(*controller, reader);
    if (reader.EndReading() == byteSize && !reader.GetCachedReader().IsOutOfBounds())
    {
        controller->CheckConsistency();
        controller->AwakeFromLoad(kDidLoadFromDisk);

        const char* const classes[] = {"Transform", nullptr};
        GameObject* ball = CreateGameObjectWithComponents("Ball", classes);
        GameObject* visual = CreateGameObjectWithComponents("Visual", classes);
        TransformSetParent(*visual->QueryComponent<Transform>(), ball->QueryComponent<Transform>(), 0);
        Animator* animator = static_cast<Animator*>(AddComponentByName(*ball, "Animator", nullptr));
        animator->SetController(controller);
        for (int i = 0; i < frames; ++i)
        {
            if (i == 1)
                animator->SetTrigger(NameHash(*controller, data[2]));
            if (i == 2)
                animator->Play(static_cast<int8_t>(data[3]) % 4, NameHash(*controller, data[3] >> 2u), 0.5f, delta);
            Frame(delta);
        }
        DestroyGameObjectHierarchy(*ball);
        GetDirectorManager().FlushAndProcess();
    }
    DestroyObjectAndFree(controller);
    return 0;
}
