#include "Modules/Audio/SoundChannel.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

namespace
{
uint32_t Crc32(const char* text)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (; *text; ++text)
    {
        crc ^= static_cast<uint8_t>(*text);
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void DropReference(SoundChannel::SharedData* shared)
{
    if (shared && --shared->references == 0)
        OrvixDelete(shared, kMemAudio);
}
} // namespace

void ReportFMODError(FMOD_RESULT result, const char* file, int32_t line, const char* expression)
{
    ErrorStringFormat("%s(%d) : Error executing %s (%s)", file, line, expression, FMOD_ErrorString(result));
}

SoundChannel::SoundChannel(const SoundChannel& other) : m_Shared(other.m_Shared)
{
    if (m_Shared)
        ++m_Shared->references;
}

SoundChannel& SoundChannel::operator=(const SoundChannel& other)
{
    if (other.m_Shared)
        ++other.m_Shared->references;
    DropReference(m_Shared);
    m_Shared = other.m_Shared;
    return *this;
}

SoundChannel::~SoundChannel() { DropReference(m_Shared); }

void SoundChannel::Release()
{
    DropReference(m_Shared);
    m_Shared = nullptr;
}

SoundChannelInstance* SoundChannel::operator->() const { return Get(); }

SoundChannel SoundChannel::Create(FMOD::Channel* channel, bool paused)
{
    SoundChannelInstance* instance = OrvixNew<SoundChannelInstance>(kMemAudio, channel, paused);
    ++instance->m_Weak->references;
    return SoundChannel(instance->m_Weak);
}

uint32_t SoundChannelInstance::TypeHash()
{
    static const uint32_t hash = Crc32("SoundChannelInstance");
    return hash;
}

SoundChannelInstance::SoundChannelInstance(FMOD::Channel* channel, bool paused)
    : m_Paused(paused), m_FMODChannel(channel), m_UserData{TypeHash(), this}
{
    m_Weak = OrvixNew<SoundChannel::SharedData>(kMemAudio);
    m_Weak->object = this;
    if (!channel)
        return;
    FMOD_CHECK(channel->setUserData(&m_UserData));
    FMOD_CHECK(channel->setCallback(&FMODChannelCallback));
    FMOD_CHECK(channel->getFrequency(&m_BaseFrequency));
    UpdateVolume();
    UpdatePitch();
    UpdatePauseState();
}

SoundChannelInstance::~SoundChannelInstance()
{
    m_Weak->object = nullptr;
    DropReference(m_Weak);
}

FMOD_RESULT SoundChannelInstance::FMODChannelCallback(FMOD::Channel* channel, FMOD_CHANNEL_CALLBACKTYPE type, void*, void*)
{
    void* data = nullptr;
    FMOD_CHECK(channel->getUserData(&data));
    SoundChannelUserData* userData = static_cast<SoundChannelUserData*>(data);
    if (type != FMOD_CHANNEL_CALLBACKTYPE_END || !userData || userData->typeHash != TypeHash() || !userData->owner)
        return FMOD_OK;
    FMOD_CHECK(channel->setUserData(nullptr));
    SoundChannelInstance* owner = userData->owner;
    owner->m_FMODChannel = nullptr;
    OrvixDelete(owner, kMemAudio);
    return FMOD_OK;
}

FMOD_RESULT SoundChannelInstance::setChannelGroup(FMOD::ChannelGroup* group)
{
    return m_FMODChannel ? FMOD_CHECK(m_FMODChannel->setChannelGroup(group)) : FMOD_OK;
}

FMOD_RESULT SoundChannelInstance::setDelay(FMOD_DELAYTYPE type, unsigned int hi, unsigned int lo)
{
    return m_FMODChannel ? FMOD_CHECK(m_FMODChannel->setDelay(type, hi, lo)) : FMOD_OK;
}

FMOD_RESULT SoundChannelInstance::set3DAttributes(const FMOD_VECTOR* position, const FMOD_VECTOR* velocity)
{
    return m_FMODChannel ? FMOD_CHECK(m_FMODChannel->set3DAttributes(position, velocity)) : FMOD_OK;
}

FMOD_RESULT SoundChannelInstance::set3DMinMaxDistance(float minDistance, float maxDistance)
{
    // NaN and negatives become 0; the far end never comes before the near one.
    minDistance = minDistance > 0.0f ? minDistance : 0.0f;
    maxDistance = std::max(minDistance, maxDistance);
    return m_FMODChannel ? FMOD_CHECK(m_FMODChannel->set3DMinMaxDistance(minDistance, maxDistance)) : FMOD_OK;
}

FMOD_RESULT SoundChannelInstance::set3DPanLevel(float level)
{
    level = level > 0.0f ? std::min(level, 1.0f) : 0.0f;
    return m_FMODChannel ? FMOD_CHECK(m_FMODChannel->set3DPanLevel(level)) : FMOD_OK;
}

FMOD_RESULT SoundChannelInstance::set3DSpread(float degrees)
{
    degrees = degrees > 0.0f ? std::min(degrees, 360.0f) : 0.0f;
    return m_FMODChannel ? FMOD_CHECK(m_FMODChannel->set3DSpread(degrees)) : FMOD_OK;
}

FMOD_RESULT SoundChannelInstance::setPan(float pan)
{
    pan = pan > -1.0f ? std::min(pan, 1.0f) : -1.0f;
    return m_FMODChannel ? FMOD_CHECK(m_FMODChannel->setPan(pan)) : FMOD_OK;
}

FMOD_RESULT SoundChannelInstance::setMute(bool mute) { return m_FMODChannel ? FMOD_CHECK(m_FMODChannel->setMute(mute)) : FMOD_OK; }

FMOD_RESULT SoundChannelInstance::setPriority(int priority)
{
    return m_FMODChannel ? FMOD_CHECK(m_FMODChannel->setPriority(std::clamp(priority, 0, 256))) : FMOD_OK;
}

FMOD_RESULT SoundChannelInstance::SetLoop(bool loop)
{
    return m_FMODChannel ? FMOD_CHECK(m_FMODChannel->setMode(loop ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF)) : FMOD_OK;
}

FMOD_RESULT SoundChannelInstance::SetPositionPCM(unsigned int position)
{
    if (m_FMODChannel)
    {
        FMOD_RESULT result = m_FMODChannel->setPosition(position, FMOD_TIMEUNIT_PCM);
        if (result != FMOD_OK && result != FMOD_ERR_NOTREADY)
            ReportFMODError(result, __FILE__, __LINE__, "result");
    }
    return FMOD_OK;
}

bool SoundChannelInstance::IsPlaying() const
{
    bool playing = false;
    if (m_FMODChannel)
        m_FMODChannel->isPlaying(&playing);
    return playing;
}

void SoundChannelInstance::UpdateVolume()
{
    if (m_FMODChannel)
        FMOD_CHECK(m_FMODChannel->setVolume(m_Volume));
}

void SoundChannelInstance::UpdatePitch()
{
    if (m_FMODChannel)
    {
        const float frequency = m_Pitch * m_DopplerPitch * m_BaseFrequency;
        FMOD_CHECK(m_FMODChannel->setFrequency(std::isfinite(frequency) ? frequency : m_BaseFrequency));
    }
}

void SoundChannelInstance::UpdatePauseState()
{
    if (m_FMODChannel)
        FMOD_CHECK(m_FMODChannel->setPaused(m_Paused));
}

void SoundChannelInstance::Stop()
{
    if (!m_FMODChannel)
    {
        OrvixDelete(this, kMemAudio);
        return;
    }
    FMOD::Channel* channel = m_FMODChannel;
    // The end callback runs inside the stop and destroys this object.
    if (FMOD_CHECK(channel->stop()) != FMOD_OK)
    {
        channel->setUserData(nullptr);
        OrvixDelete(this, kMemAudio);
    }
}
