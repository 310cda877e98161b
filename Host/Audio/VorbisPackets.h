#pragma once
// The kit's Vorbis packet decoder, for callers that demultiplex a container themselves (the video
// module's WebM audio tracks): headers in, then one packet at a time out as interleaved float samples.
// A thin layer over the Vorbis reference decoder.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace FMOD
{
class VorbisPacketDecoder
{
public:
    VorbisPacketDecoder();
    ~VorbisPacketDecoder();
    VorbisPacketDecoder(const VorbisPacketDecoder&) = delete;
    VorbisPacketDecoder& operator=(const VorbisPacketDecoder&) = delete;

    // The three header packets in order (identification, comment, setup); false when one is refused.
    // The first must be recognised as a Vorbis identification header.
    bool HeaderIn(const uint8_t* data, size_t size, int64_t packetNumber);
    // Builds the synthesis state once all three headers went in.
    bool StartSynthesis();
    bool IsStarted() const;
    // Decodes one audio packet; out receives interleaved samples (frames x channels), frames the count.
    // False on a decoder error (nothing appended).
    template <typename Append>
    bool Decode(const uint8_t* data, size_t size, int64_t packetNumber, Append&& append)
    {
        const float* const* planes = nullptr;
        int frames = 0;
        if (!Synthesize(data, size, packetNumber))
            return false;
        while ((frames = PcmOut(planes)) > 0)
        {
            append(planes, frames, Channels());
            Consumed(frames);
        }
        return true;
    }
    // Forgets the decoder's overlap state (after a seek).
    void Restart();
    int Channels() const;
    long SampleRate() const;

private:
    bool Synthesize(const uint8_t* data, size_t size, int64_t packetNumber);
    int PcmOut(const float* const*& planes);
    void Consumed(int frames);

    struct State;
    std::unique_ptr<State> m_State;
};
} // namespace FMOD
