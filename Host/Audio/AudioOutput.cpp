// The device output over the sound server's asynchronous client library, on its own threaded main loop.
// The simple blocking interface would let the server's clock pace the mix; here the mix keeps the engine's
// clock, so the writes never wait, and the server's underflow notices count the blocks that came late.
// The writes follow the mix, not the server's requests: a request only tells the room the server saw when it
// last asked, up to a request's size behind, and a fill left to requests and prebuffering settles wherever
// the start and the last underrun left it, which at the default buffer was a block's worth above dry.
#include "Host/Audio/AudioOutput.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace FMOD
{
namespace
{
// Main-loop helpers: every call into the library is made with the loop's lock held.
class LoopLock
{
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : m_Loop(loop) { pa_threaded_mainloop_lock(m_Loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_Loop); }

private:
    pa_threaded_mainloop* m_Loop;
};

void Wake(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }


// Runs an operation to its end (the lock held).
void Await(pa_threaded_mainloop* loop, pa_operation* operation)
{
    if (!operation)
        return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(loop);
    pa_operation_unref(operation);
}

// A driver's identifier stays the same while its sink keeps its name.
FMOD_GUID SinkGuid(const std::string& name)
{
    uint64_t a = 14695981039346656037ull, b = 1099511628211ull;
    for (unsigned char c : name)
    {
        a = (a ^ c) * 1099511628211ull;
        b = (b + c) * 14695981039346656037ull + 0x9e3779b97f4a7c15ull;
    }
    FMOD_GUID guid{};
    guid.Data1 = static_cast<unsigned int>(a);
    guid.Data2 = static_cast<unsigned short>(a >> 32);
    guid.Data3 = static_cast<unsigned short>(a >> 48);
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = static_cast<unsigned char>(b >> (8 * i));
    return guid;
}

pa_sample_format_t ServerFormat(FMOD_SOUND_FORMAT format)
{
    switch (format)
    {
    case FMOD_SOUND_FORMAT_PCM8: return PA_SAMPLE_U8;
    case FMOD_SOUND_FORMAT_PCM24: return PA_SAMPLE_S24LE;
    case FMOD_SOUND_FORMAT_PCM32: return PA_SAMPLE_S32LE;
    case FMOD_SOUND_FORMAT_PCMFLOAT: return PA_SAMPLE_FLOAT32LE;
    default: return PA_SAMPLE_S16LE;
    }
}

int BytesOf(FMOD_SOUND_FORMAT format)
{
    switch (format)
    {
    case FMOD_SOUND_FORMAT_PCM8: return 1;
    case FMOD_SOUND_FORMAT_PCM24: return 3;
    case FMOD_SOUND_FORMAT_PCM32:
    case FMOD_SOUND_FORMAT_PCMFLOAT: return 4;
    default: return 2;
    }
}

// One sample in the stream's format, rounded as the WAV capture rounds, so that 16-bit output carries the
// same samples as the capture.
void Store(unsigned char* out, float v, FMOD_SOUND_FORMAT format)
{
    if (format == FMOD_SOUND_FORMAT_PCMFLOAT)
    {
        std::memcpy(out, &v, 4);
        return;
    }
    v = std::max(-1.0f, std::min(1.0f, v));
    switch (format)
    {
    case FMOD_SOUND_FORMAT_PCM8: out[0] = static_cast<unsigned char>(std::lrint(v * 127.0f) + 128); break;
    case FMOD_SOUND_FORMAT_PCM24:
    {
        const int32_t s = static_cast<int32_t>(std::lrint(v * 8388607.0));
        out[0] = static_cast<unsigned char>(s), out[1] = static_cast<unsigned char>(s >> 8), out[2] = static_cast<unsigned char>(s >> 16);
        break;
    }
    case FMOD_SOUND_FORMAT_PCM32:
    {
        const int32_t s = static_cast<int32_t>(std::lrint(v * 2147483647.0));
        std::memcpy(out, &s, 4);
        break;
    }
    default:
    {
        const int16_t s = static_cast<int16_t>(std::lrint(v * 32767.0f));
        std::memcpy(out, &s, 2);
    }
    }
}
} // namespace

void RaiseAudioPriority()
{
    // A low real-time priority, as sound threads take where the system allows it; refused, the thread
    // stays as it was.
    sched_param param{};
    param.sched_priority = std::min(sched_get_priority_max(SCHED_FIFO), sched_get_priority_min(SCHED_FIFO) + 4);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

int SpeakerModeChannels(FMOD_SPEAKERMODE mode)
{
    switch (mode)
    {
    case FMOD_SPEAKERMODE_MONO: return 1;
    case FMOD_SPEAKERMODE_QUAD: return 4;
    case FMOD_SPEAKERMODE_SURROUND: return 5;
    case FMOD_SPEAKERMODE_5POINT1: return 6;
    case FMOD_SPEAKERMODE_7POINT1: return 8;
    default: return 2; // stereo, and the two matrix-encoded channels of Pro Logic
    }
}

unsigned int DeviceBufferFrames(int rate, unsigned int blockFrames, int blocks)
{
    const unsigned int limit = static_cast<unsigned int>(rate / 20);
    const unsigned int wanted = static_cast<unsigned int>(std::max(2, blocks)) * blockFrames;
    return std::max(std::min(wanted, limit), std::min(wanted, 2 * blockFrames));
}

long FillBand::Next(long level)
{
    if (!m_Placed)
    {
        m_Placed = true;
        return level - m_Expected > m_Slack || level - m_Expected < -m_Slack ? m_Expected - level : 0;
    }
    m_Highest = m_Seen == 0 ? level : std::max(m_Highest, level);
    if (++m_Seen < m_Window)
        return 0;
    m_Seen = 0;
    // A server that played past everything written skips what comes late by itself: the mix is behind
    // its own clock there, and catching up restores the level.
    if (m_Highest < 0)
        return 0;
    const long off = m_Highest - m_Expected;
    return off > m_Slack || off < -m_Slack ? -off : 0;
}

std::unique_ptr<ServerOutput> ServerOutput::Connect(std::string& problem)
{
    std::unique_ptr<ServerOutput> output(new ServerOutput());
    output->m_Loop = pa_threaded_mainloop_new();
    if (!output->m_Loop)
    {
        problem = "the sound server's client could not start";
        return nullptr;
    }
    output->m_Context = pa_context_new(pa_threaded_mainloop_get_api(output->m_Loop), "Orvix");
    if (!output->m_Context)
    {
        problem = "the sound server's client could not start";
        return nullptr;
    }
    pa_context_set_state_callback(
        output->m_Context, [](pa_context*, void* loop) { Wake(static_cast<pa_threaded_mainloop*>(loop)); }, output->m_Loop);
    // A server is used only when it is running: starting one of our own would outlive the game.
    if (pa_context_connect(output->m_Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    {
        problem = pa_strerror(pa_context_errno(output->m_Context));
        return nullptr;
    }
    if (pa_threaded_mainloop_start(output->m_Loop) < 0)
    {
        problem = "the sound server's client could not start";
        return nullptr;
    }
    {
        LoopLock lock(output->m_Loop);
        pa_threaded_mainloop_once_unlocked(output->m_Loop, [](pa_threaded_mainloop*, void*) { RaiseAudioPriority(); }, nullptr);
    }
    if (!output->WaitReady(problem))
        return nullptr;
    output->ListSinks();
    if (output->m_Drivers.empty())
    {
        problem = "the sound server has no output";
        return nullptr;
    }
    {
        LoopLock lock(output->m_Loop);
        pa_context_set_subscribe_callback(
            output->m_Context,
            [](pa_context*, pa_subscription_event_type_t event, uint32_t, void* self) {
                const unsigned facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
                const unsigned kind = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
                // A sink's volume or state changing leaves the list as it is.
                if ((facility == PA_SUBSCRIPTION_EVENT_SINK && kind != PA_SUBSCRIPTION_EVENT_CHANGE) || facility == PA_SUBSCRIPTION_EVENT_SERVER)
                    static_cast<ServerOutput*>(self)->m_ListChanged = true;
            },
            output.get());
        pa_operation* subscribed = pa_context_subscribe(
            output->m_Context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER), nullptr, nullptr);
        if (subscribed)
            pa_operation_unref(subscribed);
    }
    return output;
}

bool ServerOutput::TakeListChange()
{
    if (!m_ListChanged.exchange(false))
        return false;
    ListSinks();
    return true;
}

bool ServerOutput::WaitReady(std::string& problem)
{
    LoopLock lock(m_Loop);
    for (;;)
    {
        const pa_context_state_t state = pa_context_get_state(m_Context);
        if (state == PA_CONTEXT_READY)
            return true;
        if (!PA_CONTEXT_IS_GOOD(state))
        {
            problem = pa_strerror(pa_context_errno(m_Context));
            return false;
        }
        pa_threaded_mainloop_wait(m_Loop);
    }
}

void ServerOutput::ListSinks()
{
    LoopLock lock(m_Loop);
    m_Drivers.clear();
    Await(m_Loop, pa_context_get_server_info(
                      m_Context,
                      [](pa_context*, const pa_server_info* info, void* self) {
                          ServerOutput* output = static_cast<ServerOutput*>(self);
                          if (info && info->default_sink_name)
                              output->m_DefaultSink = info->default_sink_name;
                          Wake(output->m_Loop);
                      },
                      this));
    Await(m_Loop, pa_context_get_sink_info_list(
                      m_Context,
                      [](pa_context*, const pa_sink_info* info, int, void* self) {
                          ServerOutput* output = static_cast<ServerOutput*>(self);
                          if (info)
                          {
                              OutputDriver driver;
                              driver.sink = info->name;
                              driver.description = info->description ? info->description : info->name;
                              driver.guid = SinkGuid(driver.sink);
                              driver.channels = info->sample_spec.channels;
                              output->m_Drivers.push_back(driver);
                          }
                          Wake(output->m_Loop);
                      },
                      this));
    // Driver 0 is the server's default output.
    std::stable_partition(m_Drivers.begin(), m_Drivers.end(), [this](const OutputDriver& d) { return d.sink == m_DefaultSink; });
}

bool ServerOutput::Open(int driver, int rate, FMOD_SOUND_FORMAT format, FMOD_SPEAKERMODE mode, unsigned int blockFrames,
                        unsigned int bufferFrames, std::string& problem)
{
    if (driver < 0 || driver >= static_cast<int>(m_Drivers.size()))
    {
        problem = "no such output";
        return false;
    }
    m_Rate = rate;
    m_Format = format;
    m_Channels = SpeakerModeChannels(mode);
    pa_sample_spec spec{ServerFormat(format), static_cast<uint32_t>(rate), static_cast<uint8_t>(m_Channels)};
    pa_channel_map map;
    if (m_Channels == 1)
        pa_channel_map_init_mono(&map);
    else
        pa_channel_map_init_auto(&map, m_Channels, PA_CHANNEL_MAP_DEFAULT);
    m_Left = 0, m_Right = m_Channels > 1 ? 1 : 0;
    for (int i = 0; i < m_Channels; ++i)
    {
        if (map.map[i] == PA_CHANNEL_POSITION_FRONT_LEFT)
            m_Left = i;
        if (map.map[i] == PA_CHANNEL_POSITION_FRONT_RIGHT)
            m_Right = i;
    }
    const size_t frameBytes = static_cast<size_t>(m_Channels) * BytesOf(format);
    m_FrameBytes = frameBytes;
    m_BufferSeconds = static_cast<double>(bufferFrames) / rate;
    // The fill after a block sits a little under the buffer, with room for the band's slack above it; just
    // before the next block it is a block lower, and the sink's share of the latency must still be there.
    const long slack = static_cast<long>(bufferFrames / 25);
    m_TargetFrames = static_cast<unsigned int>(std::max<long>(blockFrames, static_cast<long>(bufferFrames) - 2 * slack));
    m_Band = std::make_unique<FillBand>(static_cast<long>(m_TargetFrames) - static_cast<long>(blockFrames), slack,
                                        std::max(1u, static_cast<unsigned int>(rate) / blockFrames));
    m_Started = false;
    m_Dry = false;
    m_Running = false;
    LoopLock lock(m_Loop);
    m_Stream = pa_stream_new(m_Context, "Game", &spec, &map);
    if (!m_Stream)
    {
        problem = pa_strerror(pa_context_errno(m_Context));
        return false;
    }
    pa_stream_set_state_callback(m_Stream, [](pa_stream*, void* loop) { Wake(static_cast<pa_threaded_mainloop*>(loop)); }, m_Loop);
    pa_stream_set_underflow_callback(
        m_Stream, [](pa_stream*, void* self) { static_cast<ServerOutput*>(self)->m_Dry = true; }, this);
    // With the latency adjusted, the server gives the sink (tlength - 2 minreq) / 2 of the buffer and keeps
    // the rest queued. The sink's share is a quarter of what is left before a block arrives: the larger it
    // is, the sooner a sink that reads ahead finds the queue empty. No prebuffering: a stream that ran dry
    // plays on at once, so it stays on the mix's clock instead of pausing and holding the pause as latency.
    const unsigned int before = m_TargetFrames > blockFrames ? m_TargetFrames - blockFrames : m_TargetFrames;
    const unsigned int sinkFrames = std::max(1u, before / 4);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(bufferFrames * frameBytes);
    attr.prebuf = 0;
    attr.minreq = static_cast<uint32_t>((bufferFrames > 2 * sinkFrames ? (bufferFrames - 2 * sinkFrames) / 2 : 1) * frameBytes);
    attr.fragsize = static_cast<uint32_t>(-1);
    // Corked until the first block, which comes with the silence that sets the fill.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_NOT_MONOTONIC |
                                                      PA_STREAM_START_CORKED);
    if (pa_stream_connect_playback(m_Stream, m_Drivers[driver].sink.c_str(), &attr, flags, nullptr, nullptr) < 0)
    {
        problem = pa_strerror(pa_context_errno(m_Context));
        return false;
    }
    for (;;)
    {
        const pa_stream_state_t state = pa_stream_get_state(m_Stream);
        if (state == PA_STREAM_READY)
            return true;
        if (!PA_STREAM_IS_GOOD(state))
        {
            problem = pa_strerror(pa_context_errno(m_Context));
            return false;
        }
        pa_threaded_mainloop_wait(m_Loop);
    }
}

bool ServerOutput::Level(long& frames)
{
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(m_Stream, &latency, &negative) != 0)
        return false;
    const long magnitude = static_cast<long>(static_cast<double>(latency) * m_Rate / 1e6);
    frames = negative ? -magnitude : magnitude;
    return true;
}

void ServerOutput::Send(const unsigned char* bytes, size_t size)
{
    if (size)
        pa_stream_write(m_Stream, bytes, size, nullptr, 0, PA_SEEK_RELATIVE);
}

void ServerOutput::Write(const float* mix, unsigned int frames)
{
    if (!m_Stream || frames == 0)
        return;
    const int bytes = BytesOf(m_Format);
    const size_t frameBytes = m_FrameBytes;
    const unsigned char silence = m_Format == FMOD_SOUND_FORMAT_PCM8 ? 128 : 0;
    m_Bytes.assign(frames * frameBytes, silence);
    for (unsigned int i = 0; i < frames; ++i)
    {
        unsigned char* frame = m_Bytes.data() + i * frameBytes;
        const float l = mix[2 * i], r = mix[2 * i + 1];
        if (m_Channels == 1)
            Store(frame, 0.5f * (l + r), m_Format);
        else
        {
            Store(frame + m_Left * bytes, l, m_Format);
            Store(frame + m_Right * bytes, r, m_Format);
        }
    }
    LoopLock lock(m_Loop);
    if (pa_stream_get_state(m_Stream) != PA_STREAM_READY)
        return;
    // A block that finds the stream dry came late; a stream that runs dry after the last block only ended.
    if (m_Dry)
    {
        m_Dry = false;
        m_Underruns.fetch_add(1);
    }
    long level = 0;
    if (!m_Started)
    {
        m_Started = true;
        const std::vector<unsigned char> lead((m_TargetFrames > frames ? m_TargetFrames - frames : 0) * frameBytes, silence);
        Send(lead.data(), lead.size());
        Send(m_Bytes.data(), m_Bytes.size());
        pa_operation* uncork = pa_stream_cork(
            m_Stream, 0, [](pa_stream*, int success, void* self) { static_cast<ServerOutput*>(self)->m_Running = success != 0; }, this);
        if (uncork)
            pa_operation_unref(uncork);
    }
    else
    {
        // The server starts playing a little after it is told to, and that time shows as fill: the first
        // measure after the start takes it out as part of setting the fill, uncounted.
        long change = 0;
        bool placing = false;
        if (m_Running && Level(level))
        {
            placing = m_Band->Placing();
            change = m_Band->Next(level);
        }
        size_t from = 0;
        if (change < 0)
        {
            // The server is behind the mix: the block's start is left out, at most the whole block.
            from = static_cast<size_t>(std::min<long>(-change, frames)) * frameBytes;
            m_Dropped += placing ? 0 : 1;
        }
        else if (change > 0)
        {
            // The server is ahead: the block's start is heard twice.
            Send(m_Bytes.data(), static_cast<size_t>(std::min<long>(change, frames)) * frameBytes);
            m_Repeated += placing ? 0 : 1;
        }
        Send(m_Bytes.data() + from, m_Bytes.size() - from);
    }
    // The latency of what was just mixed: the stream's queue and its sink.
    if (Level(level) && level >= 0)
    {
        const double seconds = static_cast<double>(level) / m_Rate;
        m_LatencySum += seconds;
        m_LatencyMax = std::max(m_LatencyMax, seconds);
        ++m_LatencySamples;
    }
}

void ServerOutput::Close()
{
    if (!m_Stream)
        return;
    {
        LoopLock lock(m_Loop);
        pa_stream_set_underflow_callback(m_Stream, nullptr, nullptr);
        if (pa_stream_get_state(m_Stream) == PA_STREAM_READY)
            Await(m_Loop, pa_stream_drain(
                              m_Stream, [](pa_stream*, int, void* loop) { Wake(static_cast<pa_threaded_mainloop*>(loop)); }, m_Loop));
        pa_stream_set_state_callback(m_Stream, nullptr, nullptr);
        pa_stream_disconnect(m_Stream);
        pa_stream_unref(m_Stream);
    }
    m_Stream = nullptr;
}

ServerOutput::~ServerOutput()
{
    Close();
    if (m_Loop)
        pa_threaded_mainloop_stop(m_Loop);
    if (m_Context)
    {
        pa_context_set_state_callback(m_Context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_Context, nullptr, nullptr);
        pa_context_disconnect(m_Context);
        pa_context_unref(m_Context);
    }
    if (m_Loop)
        pa_threaded_mainloop_free(m_Loop);
}
FMOD_GUID GuidOf(const std::string& name) { return SinkGuid(name); }
} // namespace FMOD
