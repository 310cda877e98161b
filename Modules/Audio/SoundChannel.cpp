/*
 * Runs one playing sound on top of an FMOD channel that may not exist yet. SoundChannel is a
 * counted handle to a shared block whose target is a SoundChannelInstance; the block outlives the
 * instance, which clears the target when it is destroyed. Most setters store their value in the
 * parameter buffer, then either flag it while there is no channel or pass it straight on.
 * SetFMODChannel hooks the channel up and replays what was flagged, followed by volume, pitch and
 * pause. An instance ends in Stop or in the channel's end callback, and both delete it, so a raw
 * pointer must not be kept across either.
 */
#include "Modules/Audio/SoundChannel.h"

#include <algorithm>
#include <cmath>

#include "Modules/Audio/AudioClip.h"
#include "Modules/Audio/AudioEffects.h"
#include "Modules/Audio/AudioManager.h"
#include "Modules/Audio/SoundManager.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

namespace
{
// Accepts null, so empty handles can be copied over, released and destroyed without a test at each
// place.
void DropReference(SoundChannel::SharedData* shared)
{
    if (shared)
        shared->Release();
}

// The callers below ignore the result, so the check by itself does not skip the work that follows
// it.
bool MainThread(const char* signature) { return AudioCheckMainThread(signature); }
} // namespace

void ReportFMODError(FMOD_RESULT result, const char* file, int32_t line, const char* expression)
{
    ErrorStringFormat("%s(%d) : Error executing %s (%s)", file, line, expression, FMOD_ErrorString(result));
}

// The copy shares the block and with it the target: both handles lose the instance at the same
// moment.
SoundChannel::SoundChannel(const SoundChannel& other) : m_Shared(other.m_Shared)
{
    if (m_Shared)
        m_Shared->AddRef();
}

SoundChannel& SoundChannel::operator=(const SoundChannel& other)
{
    // The new reference is taken before the old one is dropped. On self-assignment with a count of
    // 1 the count goes 1, 2, 1; the other order would reach 0 and lose the block that is about to
    // be stored.
    if (other.m_Shared)
        other.m_Shared->AddRef();
    DropReference(m_Shared);
    m_Shared = other.m_Shared;
    return *this;
}

SoundChannel::~SoundChannel() { DropReference(m_Shared); }

void SoundChannel::Release()
{
    DropReference(m_Shared);
    // Emptied so that the destructor or a second Release does not drop the same reference twice.
    m_Shared = nullptr;
}

// What Get yields is passed on untested. Holding a handle does not keep the instance alive, so
// test Get first wherever the sound may have ended.
SoundChannelInstance* SoundChannel::operator->() const
{
    MainThread("SoundChannelInstance *SoundChannel::operator->() const");
    return Get();
}

SoundChannel SoundChannel::Create(const SoundHandle& handle, bool paused)
{
    MainThread("static SoundChannel SoundChannel::Create(SoundHandle, bool)");
    SoundChannelInstance* instance = OrvixNew<SoundChannelInstance>(kMemAudio, handle, paused);
    // This reference belongs to the returned handle. The instance holds its own on the same block
    // and drops it in its destructor, so neither side frees the block under the other.
    instance->m_Weak->AddRef();
    return SoundChannel(instance->m_Weak);
}

// Hashed once, on first use. The end callback compares it with the hash in a channel's user data
// before it treats the owner there as a SoundChannelInstance.
uint32_t SoundChannelInstance::TypeHash()
{
    static const uint32_t hash = SoundUserDataHash("static const char *SoundUserDataGeneric::GetUserDataString() [T = SoundChannelInstance]");
    return hash;
}

// The user data, the links and the shared block all take this object's address, so an instance
// must stay where it was created.
SoundChannelInstance::SoundChannelInstance(const SoundHandle& handle, bool paused)
    : m_Paused(paused), m_UserData{TypeHash(), this, "static const char *SoundUserDataGeneric::GetUserDataString() [T = SoundChannelInstance]"},
      m_Handle(handle)
{
    MainThread("SoundChannelInstance::SoundChannelInstance(SoundHandle, bool)");
    m_InstanceLink.owner = m_PendingLink.owner = m_ManagerLink.owner = this;
    m_Weak = OrvixNew<SoundChannel::SharedData>(kMemAudio, kMemAudio, this);
    // Without a manager the instance is still usable but is not linked to one.
    if (SoundManager* manager = GetSoundManager())
        manager->LinkChannel(*this);
}

// Does not stop the FMOD channel or clear its user data: whoever deletes the instance has to deal
// with the channel first, as the callback and Stop do.
SoundChannelInstance::~SoundChannelInstance()
{
    MainThread("virtual SoundChannelInstance::~SoundChannelInstance()");
    ReleaseAmbisonicDecoder();
    m_InstanceLink.Unlink();
    m_PendingLink.Unlink();
    m_ManagerLink.Unlink();
    // Needs m_Handle, which is still whole here because members are destroyed after this body.
    ReleaseFinishedStream();
    // Cleared before the instance gives up its own reference, since handles elsewhere may keep the
    // block alive and must not find a dead target in it.
    m_Weak->ClearTarget();
    DropReference(m_Weak);
    // m_Handle goes last, as a member: it may queue the sound for disposal.
}

// A clip opens a fresh stream on its next play once the one it played has ended.
void SoundChannelInstance::ReleaseFinishedStream()
{
    SoundHandle::Instance* instance = m_Handle.Get();
    // Leaves the clip alone when there is no sound, when the sound is not a stream, or when its
    // resource size is 0.
    if (!instance || !(instance->m_Mode & FMOD_CREATESTREAM) || instance->m_Resource.m_Size == 0)
        return;
    // The clip lets go only if it still holds this very sound. If it has moved on to another one
    // in the meantime, that one stays.
    if (SampleClip* clip = instance->GetClip(); clip && clip->GetSoundHandle().Get() == instance)
        clip->GetSoundHandle().Release();
}

void SoundChannelInstance::SetFMODChannel(FMOD::Channel* channel)
{
    MainThread("void SoundChannelInstance::SetFMODChannel(FMOD::Channel *)");
    // Passing null just detaches: the stored values and flags stay for a later channel.
    m_FMODChannel = channel;
    if (!channel)
        return;
    // A decoder made before the channel arrived could not be attached then, so it is added here.
    if (m_AmbisonicDecoderDSP)
        channel->addDSP(m_AmbisonicDecoderDSP, nullptr);
    // The user data goes in before the callback is set, because the callback finds its instance
    // through it.
    FMOD_CHECK_AS(channel->setUserData(&m_UserData), "fmodchannel->setUserData(&m_UserData)");
    FMOD_CHECK_AS(channel->setCallback(&FMODChannelCallback), "fmodchannel->setCallback(FMODChannelCallback)");
    // Has to be read before the parameters are applied: UpdatePitch multiplies by this frequency.
    FMOD_CHECK_AS(channel->getFrequency(&m_BaseFrequency), "fmodchannel->getFrequency(&m_BaseFrequency)");
    ApplyBufferedParameters();
}

// Volume, pitch and pause have no flag in the buffer and are sent from the members each time.
// Pause comes last, so a channel that arrives paused is let go only once its other values are in
// place.
void SoundChannelInstance::ApplyBufferedParameters()
{
    MainThread("void SoundChannelInstance::ApplyBufferedParameters()");
    if (!m_FMODChannel)
        return;
    m_Buffer.Apply(m_FMODChannel);
    UpdateVolume();
    UpdatePitch();
    UpdatePauseState();
}

// The stored values go to the kit as stored, in this order; each flag clears whatever the kit answers.
void SoundChannelInstance::ParameterBuffer::Apply(FMOD::Channel* channel)
{
    if (!(dirty & kAnyDirty))
        return;
    // The flags are copied and cleared up front; the copy decides what is sent below.
    const uint32_t groups = dirty;
    dirty = 0;
    if (groups & kMute)
        FMOD_CHECK_AS(channel->setMute(mute), "channel->setMute(mute)");
    if (groups & kLoop)
        channel->setMode(loop ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF);
    if (groups & kPosition)
        FMOD_CHECK_AS(channel->setPosition(positionPCM, FMOD_TIMEUNIT_PCM), "channel->setPosition(position_pcm, FMOD_TIMEUNIT_PCM)");
    if (groups & kChannelGroup)
        FMOD_CHECK_AS(channel->setChannelGroup(group), "channel->setChannelGroup(group)");
    if (groups & kPriority)
        FMOD_CHECK_AS(channel->setPriority(priority), "channel->setPriority(priority)");
    if (groups & kReverb)
        FMOD_CHECK_AS(channel->setReverbProperties(&reverb), "channel->setReverbProperties(&reverbproperties)");
    // Indexed by delay type. Slot 0 is null because the loop starts at 1. The flag is found by the
    // same shift that setDelay uses: type 2 tests kDelay0 << 2 and reports with the DSPCLOCK_END
    // text.
    static const char* const kDelayTexts[4] = {nullptr,
        "channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, delayhi[FMOD_DELAYTYPE_DSPCLOCK_START], delaylo[FMOD_DELAYTYPE_DSPCLOCK_START])",
        "channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_END, delayhi[FMOD_DELAYTYPE_DSPCLOCK_END], delaylo[FMOD_DELAYTYPE_DSPCLOCK_END])",
        "channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_PAUSE, delayhi[FMOD_DELAYTYPE_DSPCLOCK_PAUSE], delaylo[FMOD_DELAYTYPE_DSPCLOCK_PAUSE])"};
    // A millisecond end delay is kept for the source to read back but never handed over from here.
    for (int type = 1; type < 4; ++type)
        if (groups & (kDelay0 << type))
            FMOD_CHECK_AS(channel->setDelay(static_cast<FMOD_DELAYTYPE>(type), delayhi[type], delaylo[type]), kDelayTexts[type]);
    if (groups & kPan)
        FMOD_CHECK_AS(channel->setPan(pan), "channel->setPan(pan)");
    if (groups & k3DAttributes)
        FMOD_CHECK_AS(channel->set3DAttributes(&position, &velocity), "channel->set3DAttributes(&pos, &vel)");
    if (groups & kMinMaxDistance)
        FMOD_CHECK_AS(channel->set3DMinMaxDistance(minDistance, maxDistance), "channel->set3DMinMaxDistance(minDist, maxDist)");
    if (groups & k3DPanLevel)
        FMOD_CHECK_AS(channel->set3DPanLevel(panLevel), "channel->set3DPanLevel(panlevel)");
    if (groups & kSpread)
        FMOD_CHECK_AS(channel->set3DSpread(spread), "channel->set3DSpread(spread)");
}

// The kit calls this for several channel events; the end event is the one acted on. It deletes the
// instance, whether the sound ran out or Stop ended it.
FMOD_RESULT SoundChannelInstance::FMODChannelCallback(FMOD::Channel* channel, FMOD_CHANNEL_CALLBACKTYPE type, void*, void*)
{
    MainThread("static FMOD_RESULT SoundChannelInstance::FMODChannelCallback(FMOD_CHANNEL *, FMOD_CHANNEL_CALLBACKTYPE, void *, void *)");
    void* data = nullptr;
    FMOD_CHECK_AS(channel->getUserData(&data), "fmodchannel->getUserData((void**)&userData)");
    SoundChannelUserData* userData = static_cast<SoundChannelUserData*>(data);
    // The order of the tests matters: the hash and the owner can be read only once the user data
    // is known not to be null. Data of another type is left untouched.
    if (type != FMOD_CHANNEL_CALLBACKTYPE_END || !userData || userData->typeHash != TypeHash() || !userData->owner)
        return FMOD_OK;
    // Cut first, so that a further callback on this channel finds null and does not reach the
    // deleted owner.
    FMOD_CHECK_AS(channel->setUserData(nullptr), "fmodchannel->setUserData(NULL)");
    SoundChannelInstance* owner = userData->owner;
    // Cleared before the delete so that the instance no longer refers to the ended channel while
    // it is torn down.
    owner->m_FMODChannel = nullptr;
    OrvixDelete(owner, kMemAudio);
    return FMOD_OK;
}

// Shows the pattern of the setters below: the buffer takes the value in either case, but the flag
// is set only without a channel, when SetFMODChannel still has to deliver it. In that case the
// answer is FMOD_OK, and a refusal by the kit shows up later, as a report.
FMOD_RESULT SoundChannelInstance::setChannelGroup(FMOD::ChannelGroup* group)
{
    MainThread("FMOD_RESULT SoundChannelInstance::setChannelGroup(FMOD::ChannelGroup *)");
    m_Buffer.group = group;
    if (!m_FMODChannel)
    {
        m_Buffer.Mark(ParameterBuffer::kChannelGroup);
        return FMOD_OK;
    }
    return FMOD_CHECK_AS(m_FMODChannel->setChannelGroup(group), "m_FMODChannel->setChannelGroup(group)");
}

FMOD_RESULT SoundChannelInstance::setDelay(FMOD_DELAYTYPE type, unsigned int hi, unsigned int lo)
{
    MainThread("FMOD_RESULT SoundChannelInstance::setDelay(FMOD_DELAYTYPE, unsigned int, unsigned int)");
    // The type indexes the delay arrays and shifts the flag, so anything outside 0 to 3 is turned
    // away before both.
    if (type < 0 || type > 3)
        return FMOD_ERR_INVALID_PARAM;
    m_Buffer.delayhi[type] = hi;
    m_Buffer.delaylo[type] = lo;
    if (!m_FMODChannel)
    {
        m_Buffer.Mark(ParameterBuffer::kDelay0 << type);
        return FMOD_OK;
    }
    return FMOD_CHECK_AS(m_FMODChannel->setDelay(type, hi, lo), "m_FMODChannel->setDelay(delaytype, delayhi, delaylo)");
}

// Answers from the buffer and does not ask the kit: the caller gets the halves last given to
// setDelay, even if the kit refused them. Either pointer may be null.
FMOD_RESULT SoundChannelInstance::getDelay(FMOD_DELAYTYPE type, unsigned int* hi, unsigned int* lo)
{
    MainThread("FMOD_RESULT SoundChannelInstance::getDelay(FMOD_DELAYTYPE, unsigned int *, unsigned int *)");
    if (type < 0 || type > 3)
        return FMOD_ERR_INVALID_PARAM;
    if (hi)
        *hi = m_Buffer.delayhi[type];
    if (lo)
        *lo = m_Buffer.delaylo[type];
    return FMOD_OK;
}

FMOD_RESULT SoundChannelInstance::set3DAttributes(const FMOD_VECTOR* position, const FMOD_VECTOR* velocity)
{
    MainThread("FMOD_RESULT SoundChannelInstance::set3DAttributes(const FMOD_VECTOR *, const FMOD_VECTOR *)");
    // A null pointer leaves the stored vector as it was.
    if (position)
        m_Buffer.position = *position;
    if (velocity)
        m_Buffer.velocity = *velocity;
    if (!m_FMODChannel)
    {
        // A velocity on its own is stored without a flag; it travels with the position, since both
        // go out in one call.
        if (position)
            m_Buffer.Mark(ParameterBuffer::k3DAttributes);
        return FMOD_OK;
    }
    return FMOD_CHECK_AS(m_FMODChannel->set3DAttributes(position, velocity), "m_FMODChannel->set3DAttributes(pos, vel)");
}

FMOD_RESULT SoundChannelInstance::set3DMinMaxDistance(float minDistance, float maxDistance)
{
    MainThread("FMOD_RESULT SoundChannelInstance::set3DMinMaxDistance(float, float)");
    m_Buffer.minDistance = minDistance;
    m_Buffer.maxDistance = maxDistance;
    if (!m_FMODChannel)
    {
        m_Buffer.Mark(ParameterBuffer::kMinMaxDistance);
        return FMOD_OK;
    }
    // NaN and negatives become 0; the far end never comes before the near one.
    minDistance = minDistance > 0.0f ? minDistance : 0.0f;
    // The argument order matters: std::max returns its first argument when the comparison fails,
    // so a NaN far end becomes the near one. A pair of 5 and 2 goes over as 5 and 5.
    maxDistance = std::max(minDistance, maxDistance);
    return FMOD_CHECK_AS(m_FMODChannel->set3DMinMaxDistance(minDistance, maxDistance), "m_FMODChannel->set3DMinMaxDistance(minDist, maxDist)");
}

FMOD_RESULT SoundChannelInstance::set3DPanLevel(float level)
{
    MainThread("FMOD_RESULT SoundChannelInstance::set3DPanLevel(float)");
    m_Buffer.panLevel = level;
    if (!m_FMODChannel)
    {
        m_Buffer.Mark(ParameterBuffer::k3DPanLevel);
        return FMOD_OK;
    }
    // Written as a test for greater than 0 so that NaN fails it and becomes 0. A level of 1.5 goes
    // over as 1, and -0.5 as 0.
    level = level > 0.0f ? std::min(level, 1.0f) : 0.0f;
    return FMOD_CHECK_AS(m_FMODChannel->set3DPanLevel(level), "m_FMODChannel->set3DPanLevel(panlevel)");
}

FMOD_RESULT SoundChannelInstance::set3DSpread(float degrees)
{
    MainThread("FMOD_RESULT SoundChannelInstance::set3DSpread(float)");
    m_Buffer.spread = degrees;
    if (!m_FMODChannel)
    {
        m_Buffer.Mark(ParameterBuffer::kSpread);
        return FMOD_OK;
    }
    // Held to 0 to 360, NaN again giving 0: 400 goes over as 360.
    degrees = degrees > 0.0f ? std::min(degrees, 360.0f) : 0.0f;
    return FMOD_CHECK_AS(m_FMODChannel->set3DSpread(degrees), "m_FMODChannel->set3DSpread(spread)");
}

FMOD_RESULT SoundChannelInstance::setPan(float pan)
{
    MainThread("FMOD_RESULT SoundChannelInstance::setPan(float)");
    m_Buffer.pan = pan;
    if (!m_FMODChannel)
    {
        m_Buffer.Mark(ParameterBuffer::kPan);
        return FMOD_OK;
    }
    return FMOD_CHECK_AS(m_FMODChannel->setPan(pan), "m_FMODChannel->setPan(pan)");
}

FMOD_RESULT SoundChannelInstance::setMute(bool mute)
{
    MainThread("FMOD_RESULT SoundChannelInstance::setMute(bool)");
    m_Buffer.mute = mute;
    if (!m_FMODChannel)
    {
        m_Buffer.Mark(ParameterBuffer::kMute);
        return FMOD_OK;
    }
    return FMOD_CHECK_AS(m_FMODChannel->setMute(mute), "m_FMODChannel->setMute(mute)");
}

FMOD_RESULT SoundChannelInstance::setPriority(int priority)
{
    MainThread("FMOD_RESULT SoundChannelInstance::setPriority(int)");
    m_Buffer.priority = priority;
    if (!m_FMODChannel)
    {
        m_Buffer.Mark(ParameterBuffer::kPriority);
        return FMOD_OK;
    }
    return FMOD_CHECK_AS(m_FMODChannel->setPriority(priority), "m_FMODChannel->setPriority(priority)");
}

FMOD_RESULT SoundChannelInstance::setReverbProperties(const FMOD_REVERB_CHANNELPROPERTIES* properties)
{
    MainThread("FMOD_RESULT SoundChannelInstance::setReverbProperties(FMOD_REVERB_CHANNELPROPERTIES *)");
    // Null stores nothing and, without a channel, flags nothing.
    if (properties)
        m_Buffer.reverb = *properties;
    if (!m_FMODChannel)
    {
        if (properties)
            m_Buffer.Mark(ParameterBuffer::kReverb);
        return FMOD_OK;
    }
    return FMOD_CHECK_AS(m_FMODChannel->setReverbProperties(properties), "m_FMODChannel->setReverbProperties(reverbproperties)");
}

FMOD_RESULT SoundChannelInstance::getReverbProperties(FMOD_REVERB_CHANNELPROPERTIES* properties)
{
    MainThread("FMOD_RESULT SoundChannelInstance::getReverbProperties(FMOD_REVERB_CHANNELPROPERTIES *)");
    // Filled from the buffer first, so a caller gets the values last set even before a channel
    // exists.
    if (properties)
        *properties = m_Buffer.reverb;
    if (!m_FMODChannel)
        return FMOD_OK;
    return FMOD_CHECK_AS(m_FMODChannel->getReverbProperties(properties), "m_FMODChannel->getReverbProperties(reverbproperties)");
}

FMOD_RESULT SoundChannelInstance::SetLoop(bool loop)
{
    MainThread("FMOD_RESULT SoundChannelInstance::SetLoop(bool)");
    m_Buffer.loop = loop;
    if (!m_FMODChannel)
    {
        m_Buffer.Mark(ParameterBuffer::kLoop);
        return FMOD_OK;
    }
    return FMOD_CHECK_AS(m_FMODChannel->setMode(loop ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF), "m_FMODChannel->setMode(loop ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF)");
}

// Returns FMOD_OK whatever the kit says: a stream that is not ready is retried, and another
// failure is reported here, so callers cannot learn of it from the result.
FMOD_RESULT SoundChannelInstance::SetPositionPCM(unsigned int position)
{
    MainThread("FMOD_RESULT SoundChannelInstance::SetPositionPCM(unsigned int)");
    m_Buffer.positionPCM = position;
    if (!m_FMODChannel)
    {
        m_Buffer.Mark(ParameterBuffer::kPosition);
        return FMOD_OK;
    }
    const FMOD_RESULT result = m_FMODChannel->setPosition(position, FMOD_TIMEUNIT_PCM);
    // A stream still buffering takes the position later: Update retries it each frame.
    if (result == FMOD_ERR_NOTREADY)
        m_Buffer.Mark(ParameterBuffer::kPosition);
    else if (result != FMOD_OK)
        ReportFMODError(result, __FILE__, __LINE__, "result");
    return FMOD_OK;
}

// Position is the one value retried on a live channel. The buffer holds the latest request, so if
// 1000 and then 2000 were asked for while the stream was buffering, the retry seeks to 2000.
void SoundChannelInstance::Update()
{
    MainThread("void SoundChannelInstance::Update()");
    if (!m_FMODChannel || !(m_Buffer.dirty & ParameterBuffer::kPosition))
        return;
    // The flag falls only on success. Failures are not reported here, which keeps a slow stream
    // from logging on each pass.
    if (m_FMODChannel->setPosition(m_Buffer.positionPCM, FMOD_TIMEUNIT_PCM) == FMOD_OK)
        m_Buffer.dirty &= ~ParameterBuffer::kPosition;
}

bool SoundChannelInstance::IsPlaying() const
{
    MainThread("FMOD_RESULT SoundChannelInstance::isPlaying(bool *)");
    // Without a channel the answer is no, so a sound still waiting for its channel does not count
    // as playing.
    bool playing = false;
    if (m_FMODChannel)
        FMOD_CHECK_AS(m_FMODChannel->isPlaying(&playing), "m_FMODChannel->isPlaying(playing)");
    return playing;
}

bool SoundChannelInstance::IsVirtual() const
{
    MainThread("FMOD_RESULT SoundChannelInstance::isVirtual(bool *)");
    // The default is the opposite of the one in IsPlaying: with no channel nothing can be heard,
    // so the instance counts as virtual.
    bool isVirtual = true;
    if (m_FMODChannel)
        FMOD_CHECK_AS(m_FMODChannel->isVirtual(&isVirtual), "m_FMODChannel->isVirtual(isVirtual)");
    return isVirtual;
}

void SoundChannelInstance::UpdateVolume()
{
    MainThread("void SoundChannelInstance::UpdateVolume()");
    if (m_FMODChannel)
        FMOD_CHECK_AS(m_FMODChannel->setVolume(m_Volume), "m_FMODChannel->setVolume(mixVolume)");
}

void SoundChannelInstance::UpdatePitch()
{
    MainThread("void SoundChannelInstance::UpdatePitch()");
    if (m_FMODChannel)
    {
        // Both factors scale the sound's own rate: at 44100 Hz, a pitch of 1.5 and a doppler
        // factor of 1 give 66150. If the product is NaN or infinite, the base rate is used
        // instead.
        const float frequency = m_Pitch * m_DopplerPitch * m_BaseFrequency;
        FMOD_CHECK_AS(m_FMODChannel->setFrequency(std::isfinite(frequency) ? frequency : m_BaseFrequency),
            "m_FMODChannel->setFrequency(m_Pitch * m_DopplerPitch * m_BaseFrequency)");
    }
}

void SoundChannelInstance::UpdatePauseState()
{
    MainThread("void SoundChannelInstance::UpdatePauseState()");
    if (m_FMODChannel)
        FMOD_CHECK_AS(m_FMODChannel->setPaused(m_Paused), "m_FMODChannel->setPaused(paused)");
}

// Makes at most one decoder: when one exists it is kept and the kind asked for is not looked at.
// Returns null when there is no manager, no FMOD system or no valid effect for the kind.
FMOD::DSP* SoundChannelInstance::CreateAmbisonicDecoder(uint64_t pluginKind, AmbisonicData* data)
{
    AudioManager* manager = GetAudioManagerPtr();
    if (!m_AmbisonicDecoderDSP && manager && manager->GetFMODSystem())
    {
        const EffectDefinitionHolder holder = manager->GetAmbisonicDecoderEffect(pluginKind);
        if (holder.IsValid())
            m_AmbisonicDecoderDSP = CreateEffectDSP(holder, manager->GetFMODSystem(), data, nullptr, nullptr, nullptr);
    }
    // With no channel yet, SetFMODChannel attaches the decoder later.
    if (m_AmbisonicDecoderDSP && m_FMODChannel)
        m_FMODChannel->addDSP(m_AmbisonicDecoderDSP, nullptr);
    return m_AmbisonicDecoderDSP;
}

// Acts once per revision: the cone orientation is read and written back unchanged. Calling it
// again with the same number does nothing to the channel.
void SoundChannelInstance::RefreshSpatialState(int32_t revision)
{
    if (revision != m_SpatialRevision && m_FMODChannel)
    {
        FMOD_VECTOR vec = {};
        FMOD_CHECK_AS(m_FMODChannel->get3DConeOrientation(&vec), "m_FMODChannel->get3DConeOrientation(&vec)");
        FMOD_CHECK_AS(m_FMODChannel->set3DConeOrientation(&vec), "m_FMODChannel->set3DConeOrientation(&vec)");
    }
    // Recorded outside the test, so the number is also taken over when there is no channel.
    m_SpatialRevision = revision;
}

void SoundChannelInstance::ReleaseAmbisonicDecoder()
{
    if (m_AmbisonicDecoderDSP)
        m_AmbisonicDecoderDSP->release();
    // Set to null because this runs twice on the way through Stop, once there and once in the
    // destructor; the second call must find nothing to release.
    m_AmbisonicDecoderDSP = nullptr;
}

// The instance is gone when this returns, on each path, so the caller must not touch it
// afterwards. Handles have had their target cleared by then.
void SoundChannelInstance::Stop()
{
    MainThread("void SoundChannelInstance::Stop()");
    ReleaseAmbisonicDecoder();
    // Without a channel no end callback will come, so the instance deletes itself.
    if (!m_FMODChannel)
    {
        OrvixDelete(this, kMemAudio);
        return;
    }
    // Kept in a local because the member may no longer exist once stop has been called.
    FMOD::Channel* channel = m_FMODChannel;
    // The end callback runs inside the stop and destroys this object; when the kit refuses, the object goes
    // here so that nothing waits on an end that never comes.
    if (FMOD_CHECK_AS(channel->stop(), "m_FMODChannel->stop()") != FMOD_OK)
    {
        // Cut before the delete, so that a callback coming later from this channel does not reach
        // the dead instance.
        channel->setUserData(nullptr);
        OrvixDelete(this, kMemAudio);
    }
}
