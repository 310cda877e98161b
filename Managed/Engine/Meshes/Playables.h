#pragma once
// The managed side of playable graphs: version-stamped handles of native nodes and outputs (pure values;
// only validity and a node's type are asked of the engine), the asset the engine asks for a playable, the
// base of script-defined behaviours and the output binding record.
#include <cstdint>
#include <limits>

#include "Managed/Engine/Core/EngineObjects.h"

namespace OrvixEngine
{
namespace Playables
{
// Hash of an address in the runtime's manner for 64-bit integers.
inline int32_t HashAddress(const void* address)
{
    const uint64_t bits = reinterpret_cast<uintptr_t>(address);
    return static_cast<int32_t>(static_cast<uint32_t>(bits) ^ static_cast<uint32_t>(bits >> 32));
}

struct PlayableHandle
{
    typedef PlayableHandle Self;
    void* m_Handle;
    int32_t m_Version;

    static PlayableHandle get_Null() { return PlayableHandle{nullptr, 10}; }
    bool IsValid() { return IsValidInternal(*this); }
    Ref<System::Type> GetPlayableType() { return GetPlayableTypeOf(*this); }
    static bool IsValidInternal(PlayableHandle& handle) { return INTERNAL_CALL_IsValidInternal(handle); }
    static Ref<System::Type> GetPlayableTypeOf(PlayableHandle& handle) { return INTERNAL_CALL_GetPlayableTypeOf(handle); }
    static bool INTERNAL_CALL_IsValidInternal(PlayableHandle& handle) { MR_INTERNAL_CALL(INTERNAL_CALL_IsValidInternal, handle); }
    static Ref<System::Type> INTERNAL_CALL_GetPlayableTypeOf(PlayableHandle& handle) { MR_INTERNAL_CALL(INTERNAL_CALL_GetPlayableTypeOf, handle); }
    static bool op_Equality(PlayableHandle x, PlayableHandle y) { return x.m_Handle == y.m_Handle && x.m_Version == y.m_Version; }
    bool Equals(Ref<System::Object> p) const;
    int32_t GetHashCode() const { return HashAddress(m_Handle) ^ m_Version; }
};
static_assert(sizeof(PlayableHandle) == 16, "a node address then a 32-bit version");

struct Playable
{
    typedef Playable Self;
    PlayableHandle m_Handle;

    // The null playable, set by the static constructor.
    static Playable m_NullPlayable;
    static void cctor();
    void ctor(PlayableHandle handle) { m_Handle = handle; }
    static Playable get_Null();
    PlayableHandle GetHandle() const { return m_Handle; }
    bool Equals(Playable other) const { return PlayableHandle::op_Equality(m_Handle, other.m_Handle); }
};

struct PlayableOutputHandle
{
    typedef PlayableOutputHandle Self;
    void* m_Handle;
    int32_t m_Version;

    static PlayableOutputHandle get_Null() { return PlayableOutputHandle{nullptr, std::numeric_limits<int32_t>::max()}; }
    static bool op_Equality(PlayableOutputHandle x, PlayableOutputHandle y) { return x.m_Handle == y.m_Handle && x.m_Version == y.m_Version; }
    bool Equals(Ref<System::Object> p) const;
    int32_t GetHashCode() const { return HashAddress(m_Handle) ^ m_Version; }
};

struct PlayableOutput
{
    typedef PlayableOutput Self;
    PlayableOutputHandle m_Handle;

    // The null output, set by the static constructor.
    static PlayableOutput m_NullPlayableOutput;
    static void cctor();
    void ctor(PlayableOutputHandle handle) { m_Handle = handle; }
    static PlayableOutput get_Null();
    PlayableOutputHandle GetHandle() const { return m_Handle; }
    bool Equals(PlayableOutput other) const { return PlayableOutputHandle::op_Equality(m_Handle, other.m_Handle); }
};

// What scripted behaviours receive of the frame being evaluated.
struct FrameData
{
    typedef FrameData Self;
    uint64_t m_FrameID;
    double m_DeltaTime;
    float m_Weight;
    float m_EffectiveWeight;
    float m_EffectiveSpeed;
    uint32_t m_Flags;
};
static_assert(sizeof(FrameData) == 32, "evaluation id, delta, three factors and the flags");

// A graph as the engine names it: its handle record and version.
struct PlayableGraph
{
    typedef PlayableGraph Self;
    void* m_Handle;
    int32_t m_Version;
};

struct PlayableBinding
{
    typedef PlayableBinding Self;
    Ref<String> m_StreamName;
    int32_t m_StreamType;
    Ref<Object> m_SourceObject;
    Ref<System::Type> m_SourceBindingType; // stored as the auto-property's backing field

    // Set by the static constructor: the "none" bindings and the duration of an asset that does not say.
    static inline Ref<System::Array<PlayableBinding>> None;
    static inline double DefaultDuration;
    static void cctor();
    static double GetDefaultDuration();
};

class PlayableAsset : public ScriptableObject
{
    MR_CLASS(PlayableAsset, ScriptableObject)
    virtual Playable CreatePlayable(PlayableGraph graph, Ref<GameObject> owner) = 0;
    virtual double get_duration() { return PlayableBinding::GetDefaultDuration(); }

    // Called by the engine by name.
    static void Internal_CreatePlayable(Ref<PlayableAsset> asset, PlayableGraph graph, Ref<GameObject> go, void* ptr);
    static void Internal_GetPlayableAssetDuration(Ref<PlayableAsset> asset, void* ptrToDouble);
};

// The output a scripted playable graph writes to.
struct ScriptPlayableOutput
{
    typedef ScriptPlayableOutput Self;
    PlayableOutputHandle m_Handle;

    PlayableOutputHandle GetHandle() const { return m_Handle; }
};

class PlayableBehaviour : public System::Object
{
    MR_CLASS(PlayableBehaviour, System::Object)
    virtual Ref<System::Object> Clone() { return MemberwiseClone(); }
};
} // namespace Playables
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::Playables::PlayableHandle)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Playables::Playable)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Playables::PlayableOutputHandle)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Playables::PlayableOutput)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Playables::ScriptPlayableOutput)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Playables::PlayableGraph)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Playables::FrameData)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Playables::PlayableBinding)
