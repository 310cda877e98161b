#pragma once
// The mixer's own objects behind the kit's classes. Only the kit's units include this.
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "Host/Audio/Audio.h"
#include "Host/Audio/AudioDecode.h"
#include "Host/Audio/AudioFeed.h"
#include "Host/Audio/AudioOutput.h"

namespace FMOD
{
// Parameters that are NaN or infinite are refused.
inline bool Finite(float value) { return std::isfinite(value); }

struct SystemImpl;
struct GroupImpl;
struct ChannelImpl;

enum class UnitKind
{
    Custom,
    Mixer,
    GroupHead,
    ChannelHead,
    SoundCard,
};

struct DSPImpl;

struct ConnectionImpl : DSPConnection
{
    DSPImpl* input = nullptr;
    DSPImpl* output = nullptr;
    float mix = 1.0f;
};

struct DSPImpl : DSP
{
    SystemImpl* sys = nullptr;
    UnitKind kind = UnitKind::Custom;
    FMOD_DSP_TYPE type = FMOD_DSP_TYPE_UNKNOWN;
    FMOD_DSP_DESCRIPTION desc{};
    FMOD_DSP_STATE state{};
    bool bypass = false;
    bool active = true;
    void* userData = nullptr;
    std::vector<float> params;
    std::vector<ConnectionImpl*> inputs;
    std::vector<ConnectionImpl*> outputs;
    // The group or channel whose chain holds this unit (or whose head it is).
    GroupImpl* group = nullptr;
    ChannelImpl* channel = nullptr;
    std::vector<float> buffer;
    std::vector<float> scratch;
    uint64_t stamp = ~uint64_t(0);
};

struct SoundImpl : Sound
{
    SystemImpl* sys = nullptr;
    FMOD_MODE mode = 0;
    FMOD_SOUND_TYPE type = FMOD_SOUND_TYPE_UNKNOWN;
    FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_NONE;
    int bits = 0;
    int channels = 0;
    std::vector<float> pcm;
    // An Ogg stream not decoded yet: readData reads it as it decodes; anything else that needs the samples
    // decodes it whole first (Materialize).
    std::unique_ptr<OggVorbisStream> stream;
    // A stream whose samples are pulled as it plays (a user read callback, a file still arriving); pcm stays
    // empty and the playing channel keeps a window of what it pulled.
    std::unique_ptr<SoundFeed> feed;
    unsigned int frames = 0;
    float frequency = 48000.0f;
    float volume = 1.0f;
    float pan = 0.0f;
    int priority = 128;
    unsigned int loopStart = 0;
    unsigned int loopEnd = 0; // inclusive
    unsigned int readPosition = 0;
    void* userData = nullptr;
    std::atomic<int> openState{FMOD_OPENSTATE_READY};
    std::thread loader;
};

struct GroupImpl : ChannelGroup
{
    SystemImpl* sys = nullptr;
    std::string name;
    float volume = 1.0f;
    float pitch = 1.0f;
    float audibility = 1.0f;
    bool paused = false;
    bool mute = false;
    GroupImpl* parent = nullptr;
    std::vector<GroupImpl*> children;
    std::vector<ChannelImpl*> channels;
    DSPImpl* head = nullptr;
    std::vector<DSPImpl*> chain; // from the head towards the output
    void* userData = nullptr;
};

struct ChannelImpl : Channel
{
    SystemImpl* sys = nullptr;
    bool active = false;
    bool ended = false; // finished in the mix; its end callback waits for System::update
    bool isVirtual = false;
    SoundImpl* sound = nullptr;
    DSPImpl* generator = nullptr; // a unit played with playDSP
    GroupImpl* group = nullptr;
    DSPImpl* head = nullptr;
    std::vector<DSPImpl*> chain;
    double position = 0.0; // in the source's frames
    float frequency = 48000.0f;
    float volume = 1.0f;
    float pan = 0.0f;
    bool paused = false;
    bool mute = false;
    int priority = 128;
    FMOD_MODE mode = 0;
    int loopCount = -1;
    FMOD_VECTOR pos{};
    FMOD_VECTOR vel{};
    FMOD_VECTOR cone{0, 0, 1};
    float minDistance = 1.0f;
    float maxDistance = 10000.0f;
    float panLevel = 1.0f;
    float spread = 0.0f;
    FMOD_REVERB_CHANNELPROPERTIES reverb{};
    unsigned int delayHi[4]{};
    unsigned int delayLo[4]{};
    FMOD_CHANNEL_CALLBACK callback = nullptr;
    void* userData = nullptr;
    std::vector<float> out; // this block, stereo
    // What a generator unit or a sound's feed produced and the mix has not used yet.
    std::vector<float> window;
    int64_t windowBase = 0;
    int64_t feedEnd = -1; // the first frame a finished feed did not give

    uint64_t Delay(int type) const { return (uint64_t(delayHi[type]) << 32) | delayLo[type]; }
};

struct ReverbImpl : Reverb
{
    SystemImpl* sys = nullptr;
    FMOD_VECTOR position{};
    float minDistance = 1.0f;
    float maxDistance = 10000.0f;
    FMOD_REVERB_PROPERTIES properties{};
    bool active = true;
    void* userData = nullptr;
};

struct FileFunctions
{
    FMOD_FILE_OPENCALLBACK open = nullptr;
    FMOD_FILE_CLOSECALLBACK close = nullptr;
    FMOD_FILE_READCALLBACK read = nullptr;
    FMOD_FILE_SEEKCALLBACK seek = nullptr;
};

// The system's lock. It lends the priority of a sound thread waiting on it to whoever holds it, so that a
// caller preempted inside a kit call does not hold up the real-time mix.
class SystemLock
{
public:
    SystemLock()
    {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init(&m_Mutex, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~SystemLock() { pthread_mutex_destroy(&m_Mutex); }
    SystemLock(const SystemLock&) = delete;
    SystemLock& operator=(const SystemLock&) = delete;
    void lock() { pthread_mutex_lock(&m_Mutex); }
    bool try_lock() { return pthread_mutex_trylock(&m_Mutex) == 0; }
    void unlock() { pthread_mutex_unlock(&m_Mutex); }

private:
    pthread_mutex_t m_Mutex;
};

struct SystemImpl : System
{
    SystemLock lock;
    bool initialised = false;
    FMOD_OUTPUTTYPE output = FMOD_OUTPUTTYPE_AUTODETECT;
    FMOD_SPEAKERMODE speakerMode = FMOD_SPEAKERMODE_STEREO;
    int rate = 48000;
    FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_PCM16;
    FMOD_DSP_RESAMPLER resampler = FMOD_DSP_RESAMPLER_LINEAR;
    unsigned int bufferLength = 1024;
    int numBuffers = 4;
    int softwareChannels = 64;
    unsigned int streamBufferSize = 16384;
    FileFunctions files;
    FMOD_SYSTEM_CALLBACK systemCallback = nullptr;
    FMOD_3D_ROLLOFFCALLBACK rolloffCallback = nullptr;
    float dopplerScale = 1.0f, distanceFactor = 1.0f, rolloffScale = 1.0f;
    FMOD_VECTOR listenerPos{}, listenerVel{}, listenerForward{0, 0, 1}, listenerUp{0, 1, 0};
    uint64_t dspClock = 0;
    uint64_t blockStamp = 0;
    GroupImpl* master = nullptr;
    DSPImpl* soundCard = nullptr;
    std::vector<ChannelImpl*> channels;
    std::vector<GroupImpl*> groups;
    std::vector<DSPImpl*> units;
    std::vector<SoundImpl*> sounds;
    std::vector<ReverbImpl*> reverbs;
    void* userData = nullptr;

    double (*clock)(void*) = nullptr;
    void* clockContext = nullptr;
    double lastClock = -1.0;
    double carriedFrames = 0.0;

    bool realtime = false;
    // The sound server, asked once the drivers are first wanted in a real-time system; its stream plays
    // from init() to close().
    std::unique_ptr<ServerOutput> server;
    bool serverAsked = false;
    std::string serverProblem;
    int driver = 0;
    // Drivers given in place of a server's (setDriverList), and a change of them not yet told.
    std::vector<OutputDriver> givenDrivers;
    bool driversGiven = false;
    bool driversChanged = false;
    bool playing = false;
    std::thread mixThread;
    std::condition_variable_any mixWake;
    bool mixStop = false;

    FMOD_IPHONE_EXTRADRIVERDATA outputRecord = {};
    std::string capturePath;
    FILE* capture = nullptr;
    uint64_t capturedFrames = 0;
    void (*mixListener)(const float*, unsigned int, int, void*) = nullptr;
    void* mixListenerContext = nullptr;

    // Mixing and graph work (the lock held).
    void MixBlock(unsigned int frames);
    void Mix(uint64_t frames);
    void DeliverEnds();
    void FreeChannel(ChannelImpl* channel);
    void StopChannel(ChannelImpl* channel);
    void StopAll();
    void WriteCapture(const float* mix, unsigned int frames);
    void FinishCapture();
    // The server's drivers, asked for on first use (the lock held); none without a server.
    const std::vector<OutputDriver>* Drivers();
    // Lists the drivers again after a change and keeps the chosen one where it went; true when they changed.
    bool FollowDriverList();
    // Opens the device stream on the chosen driver, or reports why not.
    FMOD_RESULT StartDevice();
    void StopDevice();
};

// Graph helpers shared by the units.
ConnectionImpl* Connect(DSPImpl* input, DSPImpl* output);
void Disconnect(ConnectionImpl* connection);
void DisconnectOutputs(DSPImpl* unit);
void DisconnectInputs(DSPImpl* unit);
// Decodes a stream sound whole into its samples (the lock held); the length becomes what was decoded.
void Materialize(SoundImpl& sound);
} // namespace FMOD
