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

// Keeps the server's fill, measured in frames just before each block is written, within a band around the
// level the stream started at, so that a server whose clock runs apart from the mix's neither runs dry nor
// piles up latency. A late block only lowers a measure, so each window of blocks is judged by its highest.
class FillBand
{
public:
    FillBand(long expected, long slack, unsigned int window) : m_Expected(expected), m_Slack(slack), m_Window(window ? window : 1) {}
    // Frames to repeat before the next block (positive) or to leave out of it (negative); 0 inside the band.
    // The first measure is judged alone: it places the fill where the stream really started.
    long Next(long level);
    bool Placing() const { return !m_Placed; }

private:
    long m_Expected, m_Slack;
    unsigned int m_Window;
    unsigned int m_Seen = 0;
    long m_Highest = 0;
    bool m_Placed = false;
};

// One connection to the server, with its sinks as the kit's drivers (the default sink first) and at most
// one playback stream. The stream's clock is not the mix's: every block is written whole when it is mixed,
// on the mix's deadlines; the fill those writes keep is set once at the start with silence, and a fill that
// drifts out of its band has a part of a block repeated or left out (counted). A block that finds the server's
// buffer run dry is counted as an underrun; the stream plays on, so that the blocks after it are heard when
// they are due.
class ServerOutput
{
public:
    // The server named by the environment or the client configuration, never one started for us; null
    // when none answers, with the reason.
    static std::unique_ptr<ServerOutput> Connect(std::string& problem);
    ~ServerOutput();

    const std::vector<OutputDriver>& Drivers() const { return m_Drivers; }
    // True once after the server added or removed a sink or chose another default one; the drivers are
    // then listed again.
    bool TakeListChange();

    // A stream to the driver's sink in the mix's rate and sample format, with the speaker mode's channels,
    // written in blocks of blockFrames and holding at most bufferFrames.
    bool Open(int driver, int rate, FMOD_SOUND_FORMAT format, FMOD_SPEAKERMODE mode, unsigned int blockFrames,
              unsigned int bufferFrames, std::string& problem);
    // One block of the stereo float mix.
    void Write(const float* mix, unsigned int frames);
    // Plays out what is queued and ends the stream.
    void Close();

    unsigned int Underruns() const { return m_Underruns.load(); }
    unsigned int Dropped() const { return m_Dropped; }
    unsigned int Repeated() const { return m_Repeated; }
    double MeanLatency() const { return m_LatencySamples ? m_LatencySum / m_LatencySamples : 0.0; }
    double MaxLatency() const { return m_LatencyMax; }
    double BufferSeconds() const { return m_BufferSeconds; }

private:
    ServerOutput() = default;
    bool WaitReady(std::string& problem);
    void ListSinks();
    // The stream's latency in frames, negative when the server has played past what was written; false
    // before the server has told its timing.
    bool Level(long& frames);
    void Send(const unsigned char* bytes, size_t size);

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
    // What a block's last frame waits for once written; the first block is preceded by silence up to it.
    unsigned int m_TargetFrames = 0;
    bool m_Started = false;
    // The server said the stream ran dry since the last block (the loop's lock guards it).
    bool m_Dry = false;
    // The server has started the stream (the loop's lock guards it).
    bool m_Running = false;
    std::unique_ptr<FillBand> m_Band;
    std::vector<unsigned char> m_Bytes;
    std::atomic<unsigned int> m_Underruns{0};
    std::atomic<bool> m_ListChanged{false};
    unsigned int m_Dropped = 0;
    unsigned int m_Repeated = 0;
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
// A driver's identifier, made from the sink's name.
FMOD_GUID GuidOf(const std::string& name);
} // namespace FMOD
