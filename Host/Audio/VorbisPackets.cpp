/*
 * Feeds raw Vorbis packets to libvorbis without an Ogg container, wrapping each one in a temporary
 * ogg_packet. Calls follow a fixed order: three accepted headers, then StartSynthesis, then audio
 * packets. For audio, Decode in the class runs Synthesize once and alternates PcmOut and Consumed
 * until no frames are left. All calls share one State, whose header count and started flag decide
 * which calls are accepted.
 */
#include "Host/Audio/VorbisPackets.h"

#include <vorbis/codec.h>

namespace FMOD
{
struct VorbisPacketDecoder::State
{
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    int headers = 0;
    bool started = false;
};

namespace
{
ogg_packet MakePacket(const uint8_t* data, size_t size, int64_t number, bool first)
{
    ogg_packet packet = {};
    // The packet borrows the caller's bytes; the cast is needed because ogg_packet holds a
    // non-const pointer.
    packet.packet = const_cast<unsigned char*>(data);
    packet.bytes = static_cast<long>(size);
    packet.b_o_s = first ? 1 : 0;
    packet.e_o_s = 0;
    // -1 tells the decoder that the packet's granule position is unknown.
    packet.granulepos = -1;
    packet.packetno = number;
    return packet;
}
} // namespace

VorbisPacketDecoder::VorbisPacketDecoder() : m_State(std::make_unique<State>())
{
    vorbis_info_init(&m_State->info);
    vorbis_comment_init(&m_State->comment);
}

VorbisPacketDecoder::~VorbisPacketDecoder()
{
    // dsp and block hold valid state only after StartSynthesis succeeds. They are cleared before
    // info, which dsp refers to.
    if (m_State->started)
    {
        vorbis_block_clear(&m_State->block);
        vorbis_dsp_clear(&m_State->dsp);
    }
    vorbis_comment_clear(&m_State->comment);
    vorbis_info_clear(&m_State->info);
}

bool VorbisPacketDecoder::HeaderIn(const uint8_t* data, size_t size, int64_t packetNumber)
{
    if (m_State->started || m_State->headers >= 3 || data == nullptr || size == 0)
        return false;
    ogg_packet packet = MakePacket(data, size, packetNumber, m_State->headers == 0);
    // Checking the first packet here rejects foreign data before info and comment are touched.
    if (m_State->headers == 0 && vorbis_synthesis_idheader(&packet) != 1)
        return false;
    if (vorbis_synthesis_headerin(&m_State->info, &m_State->comment, &packet) != 0)
        return false;
    ++m_State->headers;
    return true;
}

bool VorbisPacketDecoder::StartSynthesis()
{
    if (m_State->started || m_State->headers != 3)
        return false;
    if (vorbis_synthesis_init(&m_State->dsp, &m_State->info) != 0)
        return false;
    if (vorbis_block_init(&m_State->dsp, &m_State->block) != 0)
    {
        // started stays false on this path, so the destructor would not clear dsp.
        vorbis_dsp_clear(&m_State->dsp);
        return false;
    }
    m_State->started = true;
    return true;
}

bool VorbisPacketDecoder::IsStarted() const { return m_State->started; }

bool VorbisPacketDecoder::Synthesize(const uint8_t* data, size_t size, int64_t packetNumber)
{
    if (!m_State->started || data == nullptr || size == 0)
        return false;
    ogg_packet packet = MakePacket(data, size, packetNumber, false);
    if (vorbis_synthesis(&m_State->block, &packet) != 0)
        return false;
    return vorbis_synthesis_blockin(&m_State->dsp, &m_State->block) == 0;
}

int VorbisPacketDecoder::PcmOut(const float* const*& planes)
{
    float** pcm = nullptr;
    // planes points into the decoder's own storage. The same frames are returned again until
    // Consumed advances past them.
    const int frames = vorbis_synthesis_pcmout(&m_State->dsp, &pcm);
    planes = pcm;
    return frames;
}

void VorbisPacketDecoder::Consumed(int frames) { vorbis_synthesis_read(&m_State->dsp, frames); }

void VorbisPacketDecoder::Restart()
{
    if (m_State->started)
        vorbis_synthesis_restart(&m_State->dsp);
}

int VorbisPacketDecoder::Channels() const { return m_State->info.channels; }

long VorbisPacketDecoder::SampleRate() const { return m_State->info.rate; }
} // namespace FMOD
