#pragma once
// The kit's device output: the machine's sound server, reached through the server's own client library.
// Only the kit's units include this.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Host/Audio/Audio.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace FMOD
{
struct OutputDriver
{
    std::string sink; // the server's name for it
    std::string description;
    FMOD_GUID guid{};
    int channels = 2;
};

// One connection to the server, with its sinks as the kit's drivers (the default sink first) and at most
// one playback stream. The stream's clock is not the mix's: blocks wait here as the mix makes them until
// the server asks for them; more than a block waiting means the server is behind, and the oldest of it is
// dropped; a server buffer that runs dry is counted as an underrun (the mix came late).
class ServerOutput
{
public:
    // The server named by the environment or the client configuration, never one started for us; null
    // when none answers, with the reason.
    static std::unique_ptr<ServerOutput> Connect(std::string& problem);
    ~ServerOutput();

    const std::vector<OutputDriver>& Drivers() const { return m_Drivers; }

    // A stream to the driver's sink in the mix's rate and sample format, with the speaker mode's channels,
    // written in blocks of blockFrames and holding bufferFrames.
    bool Open(int driver, int rate, FMOD_SOUND_FORMAT format, FMOD_SPEAKERMODE mode, unsigned int blockFrames,
              unsigned int bufferFrames, std::string& problem);
    // One block of the stereo float mix.
    void Write(const float* mix, unsigned int frames);
    // Plays out what is queued and ends the stream.
    void Close();

    unsigned int Underruns() const { return m_Underruns.load(); }
    unsigned int Dropped() const { return m_Dropped; }
    double MeanLatency() const { return m_LatencySamples ? m_LatencySum / m_LatencySamples : 0.0; }
    double MaxLatency() const { return m_LatencyMax; }
    double BufferSeconds() const { return m_BufferSeconds; }

private:
    ServerOutput() = default;
    bool WaitReady(std::string& problem);
    // Hands the server as much of what waits as it asks for (the loop's lock held).
    void Pump();
    void ListSinks();

    pa_threaded_mainloop* m_Loop = nullptr;
    pa_context* m_Context = nullptr;
    pa_stream* m_Stream = nullptr;
    std::vector<OutputDriver> m_Drivers;
    std::string m_DefaultSink;
    int m_Rate = 48000;
    FMOD_SOUND_FORMAT m_Format = FMOD_SOUND_FORMAT_PCM16;
    int m_Channels = 2;
    int m_Left = 0, m_Right = 1; // where the mix's two channels go
    double m_BufferSeconds = 0.0;
    size_t m_FrameBytes = 4;
    size_t m_BlockBytes = 0;
    std::vector<unsigned char> m_Bytes;
    // Mixed and not yet asked for by the server (the loop's lock guards it).
    std::vector<unsigned char> m_Pending;
    std::atomic<unsigned int> m_Underruns{0};
    unsigned int m_Dropped = 0;
    double m_LatencySum = 0.0;
    double m_LatencyMax = 0.0;
    uint64_t m_LatencySamples = 0;
};

// The frames the device buffer holds: the DSP buffer's blocks, cut to 50 ms, but never less than two blocks,
// so that a block can be written while the one before it plays.
unsigned int DeviceBufferFrames(int rate, unsigned int blockFrames, int blocks);
// Asks for the scheduling a sound thread needs to keep its deadlines (the mix thread's, the server
// connection's); nothing changes where the system refuses.
void RaiseAudioPriority();
// The channels a speaker mode plays on.
int SpeakerModeChannels(FMOD_SPEAKERMODE mode);
} // namespace FMOD
