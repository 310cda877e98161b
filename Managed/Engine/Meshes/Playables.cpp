/*
 * Holds the parts of the playable types that need the runtime: static constructors, equality with
 * boxed values, the entry points the engine calls on an asset, and the descriptions that register
 * members by name. The shared null values are built in static constructors, so their getters have
 * the class initialized before reading them. The entry points return nothing and copy their result
 * as raw bytes into memory the caller provides, so both sides must agree on its layout.
 */
#include "Managed/Engine/Meshes/Playables.h"

#include <cstring>

#include "Managed/Engine/Core/CoreModule.h"

namespace OrvixEngine
{
namespace Playables
{
namespace
{
// The class must match exactly, so a boxed PlayableOutputHandle is not taken for a PlayableHandle
// although their fields are alike. Null gives nullptr. The result points into the box and is valid
// while the box lives.
template<class V>
const V* BoxedHandle(const Ref<System::Object>& other)
{
    return other && other->klass == mr::ClassOf<V>::Get() ? static_cast<const V*>(mr::UnboxAddress(other.Get())) : nullptr;
}
} // namespace

// Zero-filled until the static constructor runs. That state has version 0 and so differs from the
// real null handle, whose version is 10.
Playable Playable::m_NullPlayable{};
void Playable::cctor() { m_NullPlayable = Playable{PlayableHandle::get_Null()}; }
Playable Playable::get_Null()
{
    mr::ClassOf<Playable>::Get()->EnsureInitialized();
    return m_NullPlayable;
}

PlayableOutput PlayableOutput::m_NullPlayableOutput{};
void PlayableOutput::cctor() { m_NullPlayableOutput = PlayableOutput{PlayableOutputHandle::get_Null()}; }
PlayableOutput PlayableOutput::get_Null()
{
    // Must come before the read: the zero-filled value has version 0, while the null output
    // carries the largest 32-bit integer.
    mr::ClassOf<PlayableOutput>::Get()->EnsureInitialized();
    return m_NullPlayableOutput;
}

void PlayableBinding::cctor()
{
    None = mr::NewArray<PlayableBinding>(0);
    DefaultDuration = std::numeric_limits<double>::infinity();
}
double PlayableBinding::GetDefaultDuration()
{
    // Without this an asset that relies on the default could report a duration of 0 instead of
    // infinity.
    mr::ClassOf<PlayableBinding>::Get()->EnsureInitialized();
    return DefaultDuration;
}

bool PlayableHandle::Equals(Ref<System::Object> p) const
{
    const PlayableHandle* other = BoxedHandle<PlayableHandle>(p);
    // Address and version must both agree, so a handle with version 3 does not equal one with
    // version 4 at the same address.
    return other && op_Equality(*this, *other);
}

bool PlayableOutputHandle::Equals(Ref<System::Object> p) const
{
    const PlayableOutputHandle* other = BoxedHandle<PlayableOutputHandle>(p);
    return other && op_Equality(*this, *other);
}

// The memory at ptr must have room for a Playable, which is one 16-byte handle. A null asset
// yields the null playable, so ptr is written in both cases.
void PlayableAsset::Internal_CreatePlayable(Ref<PlayableAsset> asset, PlayableGraph graph, Ref<GameObject> go, void* ptr)
{
    const Playable result = Object::op_Equality(asset, nullptr) ? Playable::get_Null() : asset->CreatePlayable(graph, go);
    std::memcpy(ptr, &result, sizeof(result));
}

void PlayableAsset::Internal_GetPlayableAssetDuration(Ref<PlayableAsset> asset, void* ptrToDouble)
{
    // A virtual call: an asset class without its own override writes positive infinity.
    const double duration = asset->get_duration();
    std::memcpy(ptrToDouble, &duration, sizeof(duration));
}

MR_DESCRIBE(PlayableAsset, kCoreModule, "OrvixEngine.Playables")
{
    MR_METHOD(CreatePlayable);
    MR_METHOD(get_duration);
    MR_METHOD(Internal_CreatePlayable);
    MR_METHOD(Internal_GetPlayableAssetDuration);
}
MR_DESCRIBE(PlayableBehaviour, kCoreModule, "OrvixEngine.Playables")
{
    MR_CTOR();
    MR_METHOD(Clone);
}
} // namespace Playables
} // namespace OrvixEngine

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Playables::PlayableHandle, kCoreModule, "OrvixEngine.Playables")
{
    MR_FIELD(m_Handle);
    MR_FIELD(m_Version);
    MR_METHOD(get_Null);
    MR_METHOD(IsValid);
    MR_METHOD(GetPlayableType);
    MR_METHOD(IsValidInternal);
    MR_METHOD(GetPlayableTypeOf);
    MR_METHOD(INTERNAL_CALL_IsValidInternal);
    MR_METHOD(INTERNAL_CALL_GetPlayableTypeOf);
    MR_METHOD(op_Equality);
    MR_METHOD(Equals);
    MR_METHOD(GetHashCode);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Playables::Playable, kCoreModule, "OrvixEngine.Playables")
{
    MR_FIELD(m_Handle);
    MR_STATIC_FIELD(m_NullPlayable, mr::kFieldPrivate | mr::kFieldStatic | mr::kFieldInitOnly);
    MR_CCTOR();
    MR_CTOR_OVERLOAD(OrvixEngine::Playables::PlayableHandle);
    MR_METHOD(get_Null);
    MR_METHOD(GetHandle);
    MR_METHOD(Equals);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Playables::PlayableOutputHandle, kCoreModule, "OrvixEngine.Playables")
{
    MR_FIELD(m_Handle);
    MR_FIELD(m_Version);
    MR_METHOD(get_Null);
    MR_METHOD(op_Equality);
    MR_METHOD(Equals);
    MR_METHOD(GetHashCode);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Playables::ScriptPlayableOutput, kCoreModule, "OrvixEngine.Playables")
{
    MR_FIELD(m_Handle);
    MR_METHOD(GetHandle);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Playables::PlayableOutput, kCoreModule, "OrvixEngine.Playables")
{
    MR_FIELD(m_Handle);
    MR_STATIC_FIELD(m_NullPlayableOutput, mr::kFieldPrivate | mr::kFieldStatic | mr::kFieldInitOnly);
    MR_CCTOR();
    MR_CTOR_OVERLOAD(OrvixEngine::Playables::PlayableOutputHandle);
    MR_METHOD(get_Null);
    MR_METHOD(GetHandle);
    MR_METHOD(Equals);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Playables::PlayableGraph, kCoreModule, "OrvixEngine.Playables")
{
    MR_FIELD(m_Handle);
    MR_FIELD(m_Version);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Playables::FrameData, kCoreModule, "OrvixEngine.Playables")
{
    MR_FIELD(m_FrameID);
    MR_FIELD(m_DeltaTime);
    MR_FIELD(m_Weight);
    MR_FIELD(m_EffectiveWeight);
    MR_FIELD(m_EffectiveSpeed);
    MR_FIELD(m_Flags);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Playables::PlayableBinding, kCoreModule, "OrvixEngine.Playables")
{
    MR_FIELD(m_StreamName);
    MR_FIELD(m_StreamType);
    MR_FIELD(m_SourceObject);
    // Registered by hand because the name of an auto-property's backing field is not a valid C++
    // identifier, so it differs from the member's.
    b.Field("<sourceBindingType>k__BackingField", &Self::m_SourceBindingType, mr::kFieldPrivate);
    b.MarshalRefusedAt("<sourceBindingType>k__BackingField");
    MR_STATIC_FIELD(None, mr::kFieldPublic | mr::kFieldStatic | mr::kFieldInitOnly);
    MR_STATIC_FIELD(DefaultDuration, mr::kFieldPublic | mr::kFieldStatic | mr::kFieldInitOnly);
    MR_CCTOR();
}
