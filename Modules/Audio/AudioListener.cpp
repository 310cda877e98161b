/*
 * Feeds the listener's position, velocity and orientation to the kit and hangs the script filters
 * of its game object on the manager's effect channel group. AddToManager registers the listener,
 * attaches the filters and sends a first set of attributes. After that either Update or
 * FixedUpdate sends them, depending on whether a Rigidbody was found on the object or above it.
 * The volume is one value for the whole process, not one per listener.
 */
#include "Modules/Audio/AudioListener.h"

#include <cmath>

#include "Modules/Audio/AudioCustomFilter.h"
#include "Modules/Audio/AudioManager.h"
#include "Modules/Audio/SoundChannel.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Transform/Transform.h"

// Failed kit calls are logged under the module's public path.
#define LISTENER_CHECK(call, text) CheckFMOD((call), "Modules/Audio/Public/AudioListener", __LINE__, text)
// Logs the text of the call itself as the message.
#define LISTENER_CHECK_CALL(call) LISTENER_CHECK(call, #call)

namespace
{
// Kept outside the manager, so a volume set while there is none can still be read back.
float s_ListenerVolume = 1.0f;

FMOD_VECTOR Direction(const Vector3f& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Written as a negated comparison so that a NaN length also ends in the zero vector, as does
    // one too short to divide by. A vector of (0, 3, 4) has length 5 and gives (0, 0.6, 0.8).
    if (!(length > 0.00001f))
        return FMOD_VECTOR{0, 0, 0};
    return FMOD_VECTOR{v.x / length, v.y / length, v.z / length};
}
} // namespace

AudioListener::AudioListener(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
AudioListener::~AudioListener() = default;

void AudioListener::Reset()
{
    Super::Reset();
    // Gives the storage back too, where Clear would only empty the list.
    m_ExtensionProperties.Release();
}

void AudioListener::SetVolume(float volume)
{
    s_ListenerVolume = volume;
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->SetListenerVolume(volume);
}

float AudioListener::GetVolume() { return s_ListenerVolume; }

void AudioListener::AddToManager()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (!manager)
        return;
    Transform* transform = GetGameObjectPtr() ? GetGameObjectPtr()->QueryComponent<Transform>() : nullptr;
    // Taken before the first Update3DAttributes, which derives velocity from the distance to this
    // point. Otherwise a listener placed at x = 100 would seem to have just travelled there from
    // its old last position.
    if (transform)
        m_LastPosition = TransformGetWorldPosition(*transform);
    manager->AddListener(*this);
    ApplyFilters();
    Update3DAttributes();
}

// Runs ApplyFilters again when a component is added, so that a script filter arriving after
// AddToManager is attached too.
void AudioListener::InitializeClass()
{
    GetMessageHandler().RegisterCallback(TypeOf(AudioListener), kDidAddComponent,
        [](Component* receiver, int32_t, MessageData&) { static_cast<AudioListener*>(receiver)->ApplyFilters(); }, nullptr);
}

// May run repeatedly over the same components: each DSP is taken out of the graph before it is
// added to the group, so a second pass does not link it twice.
void AudioListener::ApplyFilters()
{
    AudioManager* manager = GetAudioManagerPtr();
    GameObject* go = GetGameObjectPtr();
    FMOD::ChannelGroup* group = manager ? manager->GetChannelGroup_FX_IgnoreVolume() : nullptr;
    if (!go || !group)
        return;
    // No built-in filter component class exists in this engine: the filters are the script ones.
    for (size_t i = 0; i < go->GetComponentCount(); ++i)
    {
        MonoBehaviour* script = dynamic_object_cast<MonoBehaviour>(go->GetComponentAtIndex(i));
        FMOD::DSP* dsp = script ? script->GetScriptFilterDSP() : nullptr;
        if (!dsp)
            continue;
        void* data = nullptr;
        LISTENER_CHECK_CALL(dsp->getUserData(&data));
        if (AudioCustomFilter* filter = static_cast<AudioCustomFilter*>(data))
        {
            // A filter belongs to one source or one listener, so one that a source is playing
            // stays with it.
            if (filter->GetPlayingSource())
                continue;
            filter->SetOwningListener(this);
        }
        LISTENER_CHECK(dsp->remove(), "dsp->remove()");
        LISTENER_CHECK(group->addDSP(dsp, nullptr), "GetAudioManager().GetChannelGroup_FX_IgnoreVolume()->addDSP(dsp, 0)");
    }
}

// Destroys the filters' DSPs through their owners, found in the user data, so that each filter
// also stops a source playing it. A component without a DSP is passed over.
void AudioListener::ReleaseFilters()
{
    GameObject* go = GetGameObjectPtr();
    for (size_t i = 0, count = go ? go->GetComponentCount() : 0; i < count; ++i)
    {
        MonoBehaviour* script = dynamic_object_cast<MonoBehaviour>(go->GetComponentAtIndex(i));
        FMOD::DSP* dsp = script ? script->GetExistingScriptFilterDSP() : nullptr;
        void* data = nullptr;
        if (dsp && dsp->getUserData(&data) == FMOD_OK && data)
            static_cast<AudioCustomFilter*>(data)->DestroyDSP();
    }
}

void AudioListener::RemoveFromManager()
{
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->RemoveListener(*this);
}

// Mode 0 means undecided, 1 updates in FixedUpdate and 2 in Update. The choice is made once: while
// the mode is not 0, a Rigidbody added later or a new parent does not change it.
void AudioListener::DecideVelocityUpdateMode()
{
    if (m_VelocityUpdateMode != 0)
        return;
    m_VelocityUpdateMode = 2;
    const Type* rigidbody = TypeOf(Rigidbody);
    // Starts at the listener's own transform and climbs to the root, since a body on a parent
    // carries the listener along as well.
    for (Transform* t = GetGameObjectPtr() ? GetGameObjectPtr()->QueryComponent<Transform>() : nullptr; t; t = t->GetParent())
        if (t->GetGameObjectPtr() && t->GetGameObjectPtr()->QueryComponentByType(rigidbody))
        {
            m_VelocityUpdateMode = 1;
            return;
        }
}

void AudioListener::Update()
{
    DecideVelocityUpdateMode();
    if (m_VelocityUpdateMode == 2)
        Update3DAttributes();
}

// A physics body moves in fixed steps, so its velocity is measured there; measured per frame, it
// could alternate between standing still and jumping.
void AudioListener::FixedUpdate()
{
    DecideVelocityUpdateMode();
    if (m_VelocityUpdateMode == 1)
        Update3DAttributes();
}

void AudioListener::Update3DAttributes()
{
    Transform* transform = GetGameObjectPtr() ? GetGameObjectPtr()->QueryComponent<Transform>() : nullptr;
    if (!transform)
        return;
    const Vector3f position = TransformGetWorldPosition(*transform);
    TransformGetLocalToWorldMatrix(*transform, m_WorldMatrix);
    // Without a time manager the factor is 0 and the velocity comes out as zero.
    const float inverseDelta = GetTimeManagerPtr() ? GetTimeManagerPtr()->GetInverseDeltaTime() : 0.0f;
    // Distance since the last update times updates per second: 0.5 units along x at an inverse
    // delta of 50 give a velocity of 25.
    m_Velocity = (position - m_LastPosition) * inverseDelta;
    const FMOD_VECTOR forward = Direction(TransformTransformDirection(*transform, Vector3f(0, 0, 1)));
    const FMOD_VECTOR up = Direction(TransformTransformDirection(*transform, Vector3f(0, 1, 0)));
    const FMOD_VECTOR kitPosition = {position.x, position.y, position.z};
    const FMOD_VECTOR velocity = {m_Velocity.x, m_Velocity.y, m_Velocity.z};
    AudioManager* manager = GetAudioManagerPtr();
    if (manager && manager->GetFMODSystem())
        manager->GetFMODSystem()->set3DListenerAttributes(0, &kitPosition, &velocity, &forward, &up);
    // Stored last, as the velocity above needs the old position, and stored even without a kit
    // system, so that no long jump builds up until there is one.
    m_LastPosition = position;
}

ORVIX_IMPLEMENT_CLASS_WITH(AudioListener, &AudioListener::InitializeClass, nullptr, nullptr, false)

#undef LISTENER_CHECK_CALL
#undef LISTENER_CHECK
