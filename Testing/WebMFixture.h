/*
 * Turns a description of a clip into the bytes of a complete WebM file held in memory. Build first
 * encodes the picture frames, the alpha frames and each Vorbis track into lists of timed packets,
 * then writes them through one Ebml buffer as header, track entries, clusters and cues. Times
 * travel in seconds inside the packets and become milliseconds when written. Elements nest by
 * offset: Begin reserves a size field and End fills it in, so every Begin needs its End once the
 * content is in place and before the enclosing element is ended.
 */
#pragma once
// Small WebM files for the video tests, benchmarks and fuzz seeds, made on the spot: flat VP8 frames
// whose luma level tells their index (16 + 6 x index, wrapping), an optional alpha stream in block
// additions, Vorbis audio tracks of a sine, cues per cluster. The element layout follows the Matroska
// element tables; every size is written in 8 bytes, which any reader must accept.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <vorbis/vorbisenc.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

namespace webm_fixture
{
struct AudioSpec
{
    // Any other name still gets a track entry, but with a three-byte private block and no packets,
    // so the track is declared and stays silent.
    std::string codec = "A_VORBIS";
    int channels = 2;
    int rate = 44100;
    // Pads the comment header past 255 bytes, so that its size needs two lacing bytes.
    bool longComment = false;
    std::string language = "eng";
};

struct Spec
{
    // Both defaults are odd, so the chroma planes have to round up: 33 x 17 luma samples go with
    // 17 x 9 chroma samples.
    int width = 33;
    int height = 17;
    int frames = 12;
    double fps = 30.0;
    // Only the name written in the track entry; the frames are encoded as VP8 whatever it says.
    std::string videoCodec = "V_VP8";
    bool alpha = false;
    // Frames per cluster; each cluster starts with a key frame and gets a cue.
    int clusterFrames = 4;
    bool cues = true;
    bool writeFrameRate = false; // the Video element's FrameRate instead of DefaultDuration
    bool writeDuration = true;
    std::vector<AudioSpec> audio;
    // Animated content (a moving gradient) instead of flat frames, for realistic decode cost.
    bool textured = false;
    // Every frame shows the first frame's picture: a screenshot looks the same wherever playback stands.
    bool still = false;
    // The chroma planes' levels (blue-difference, red-difference): the frames' colour.
    uint8_t chroma[2] = {100, 150};
    // Upper end of the encoder's quantizer range. A low ceiling keeps decoded levels near the ones
    // written; a higher one gives smaller, coarser frames.
    int maxQuantizer = 4;
};

// Stays within 16 to 214: index 33 gives 16 + 198 = 214, index 34 wraps to 16 + 4 = 20. The levels
// repeat after 100 frames.
inline uint8_t FrameLevel(int index) { return static_cast<uint8_t>(16 + (index * 6) % 200); }
// Falls from 255 to 65 in steps of 10 and starts again at index 20, so an alpha level names its
// frame only within 20 frames.
inline uint8_t AlphaLevel(int index) { return static_cast<uint8_t>(255 - (index * 10) % 200); }

// Append-only writer of EBML elements: ID, size, then content. All numbers go out most significant
// byte first.
class Ebml
{
public:
    std::vector<uint8_t> bytes;

    // An element ID already carries its length marker in its top bits, so it is written as it
    // stands, without leading zero bytes: 0x1A45DFA3 takes four bytes, 0x4286 two, 0xAE one.
    void Id(uint32_t id)
    {
        int n = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
        for (int i = n - 1; i >= 0; --i)
            bytes.push_back(static_cast<uint8_t>(id >> (8 * i)));
    }
    // The leading 0x01 announces an 8-byte size field, leaving 56 bits for the value: 300 becomes
    // 01 00 00 00 00 00 01 2C. The fixed width is what lets End patch a size without moving the
    // content.
    void Size(uint64_t size)
    {
        bytes.push_back(0x01);
        for (int i = 6; i >= 0; --i)
            bytes.push_back(static_cast<uint8_t>(size >> (8 * i)));
    }
    void Uint(uint32_t id, uint64_t value)
    {
        Id(id);
        Size(8);
        for (int i = 7; i >= 0; --i)
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    void Float(uint32_t id, double value)
    {
        // The double's bit pattern is copied out as an integer, so that Uint puts it in big-endian
        // order whatever the host's own order.
        uint64_t bits = 0;
        std::memcpy(&bits, &value, 8);
        Uint(id, bits);
    }
    void String(uint32_t id, const std::string& text) { Binary(id, reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
    void Binary(uint32_t id, const uint8_t* data, size_t size)
    {
        Id(id);
        Size(size);
        bytes.insert(bytes.end(), data, data + size);
    }
    // Returns the offset of the size field, for End.
    size_t Begin(uint32_t id)
    {
        Id(id);
        // An offset and not a pointer, since the vector may reallocate while the content is
        // appended.
        const size_t at = bytes.size();
        Size(0);
        return at;
    }
    void End(size_t at)
    {
        // The 8 bytes of the size field itself do not count. Everything appended since Begin does,
        // so an element ended late would swallow what follows it. The 0x01 marker at the offset is
        // kept and only the seven bytes after it are rewritten.
        const uint64_t size = bytes.size() - at - 8;
        for (int i = 0; i < 7; ++i)
            bytes[at + 1 + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * (6 - i)));
    }
};

// One encoded frame or audio packet. Time is in seconds from the start of the clip; key is set for
// video only.
struct Packet
{
    std::vector<uint8_t> data;
    double time = 0.0;
    bool key = false;
};

// Encodes the colour frames or, with alphaPlane, the alpha levels as the luma of a second stream.
// Both runs force key frames at the same indices, so Build can pair them by position. A failed
// setup gives an empty list.
inline std::vector<Packet> EncodeVideo(const Spec& spec, bool alphaPlane)
{
    std::vector<Packet> out;
    vpx_codec_enc_cfg_t config;
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0) != VPX_CODEC_OK)
        return out;
    config.g_w = static_cast<unsigned>(spec.width);
    config.g_h = static_cast<unsigned>(spec.height);
    // Timestamps are in milliseconds, the same unit the file's timestamp scale sets.
    config.g_timebase.num = 1;
    config.g_timebase.den = 1000;
    // With no lookahead each frame's packet comes out right after its encode call. The loop below
    // relies on this to give packets the time of frame i, and needs no flush at the end.
    config.g_lag_in_frames = 0;
    config.g_threads = 1;
    config.rc_end_usage = VPX_Q;
    config.rc_min_quantizer = 0;
    config.rc_max_quantizer = static_cast<unsigned>(spec.maxQuantizer);
    // The encoder is not to choose key frames itself; they are forced below, where clusters begin.
    config.kf_mode = VPX_KF_DISABLED;
    vpx_codec_ctx_t encoder;
    if (vpx_codec_enc_init(&encoder, vpx_codec_vp8_cx(), &config, 0) != VPX_CODEC_OK)
        return out;
    vpx_codec_control(&encoder, VP8E_SET_CQ_LEVEL, 0);
    vpx_image_t image;
    vpx_img_alloc(&image, VPX_IMG_FMT_I420, config.g_w, config.g_h, 1);
    for (int i = 0; i < spec.frames; ++i)
    {
        const int picture = spec.still ? 0 : i;
        const uint8_t level = alphaPlane ? AlphaLevel(picture) : FrameLevel(picture);
        for (unsigned y = 0; y < image.d_h; ++y)
            for (unsigned x = 0; x < image.d_w; ++x)
                image.planes[0][y * static_cast<unsigned>(image.stride[0]) + x] =
                    spec.textured ? static_cast<uint8_t>((x * 2 + y + static_cast<unsigned>(picture) * 3) & 0xFF) : level;
        // Half-size planes, rounded up for odd dimensions. The alpha stream gets neutral 128, as
        // only its luma carries meaning.
        for (int p = 1; p < 3; ++p)
            for (unsigned y = 0; y < (image.d_h + 1) / 2; ++y)
                std::memset(image.planes[p] + y * static_cast<unsigned>(image.stride[p]), alphaPlane ? 128 : spec.chroma[p - 1], (image.d_w + 1) / 2);
        // With 4 frames per cluster, frames 0, 4 and 8 are key. Build cuts the clusters at the
        // same multiples, so clusterFrames must be positive.
        const bool key = i % spec.clusterFrames == 0;
        const vpx_codec_pts_t pts = static_cast<vpx_codec_pts_t>(std::llround(i * 1000.0 / spec.fps));
        // A failing frame ends the clip early; the packets gathered so far are still returned.
        if (vpx_codec_encode(&encoder, &image, pts, 1, key ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME) != VPX_CODEC_OK)
            break;
        vpx_codec_iter_t iterator = nullptr;
        while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&encoder, &iterator))
        {
            if (packet->kind != VPX_CODEC_CX_FRAME_PKT)
                continue;
            Packet p;
            const uint8_t* data = static_cast<const uint8_t*>(packet->data.frame.buf);
            p.data.assign(data, data + packet->data.frame.sz);
            // Kept unrounded; Build rounds to milliseconds when it writes, so rounding errors
            // don't add up.
            p.time = i / spec.fps;
            p.key = (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
            out.push_back(std::move(p));
        }
    }
    vpx_img_free(&image);
    vpx_codec_destroy(&encoder);
    return out;
}

struct VorbisStream
{
    // The three Vorbis header packets in one laced block, as Matroska stores them for a decoder's
    // setup.
    std::vector<uint8_t> codecPrivate;
    std::vector<Packet> packets;
};

// Encodes a 440 Hz sine of the given length. If the encoder refuses the channel count or rate,
// both the headers and the packets come back empty.
inline VorbisStream EncodeVorbis(const AudioSpec& spec, double seconds)
{
    VorbisStream out;
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, spec.channels, spec.rate, 0.3f) != 0)
    {
        vorbis_info_clear(&info);
        return out;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    if (spec.longComment)
        vorbis_comment_add_tag(&comment, "DESCRIPTION", std::string(300, 'x').c_str());
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_packet id, tags, setup;
    vorbis_analysis_headerout(&dsp, &comment, &id, &tags, &setup);
    // The number of header packets less one. Only the first two sizes follow; a reader takes the
    // third packet to be the rest.
    out.codecPrivate.push_back(2);
    for (const ogg_packet* p : {&id, &tags})
    {
        long size = p->bytes;
        // Xiph lacing: a size is a run of 255s closed by a byte below 255. 300 becomes 255, 45,
        // and exactly 255 becomes 255, 0, the closing zero being needed to end the run.
        while (size >= 255)
        {
            out.codecPrivate.push_back(255);
            size -= 255;
        }
        out.codecPrivate.push_back(static_cast<uint8_t>(size));
    }
    // Copied here because the packets' memory belongs to the encoder state, which is cleared at
    // the end.
    for (const ogg_packet* p : {&id, &tags, &setup})
        out.codecPrivate.insert(out.codecPrivate.end(), p->packet, p->packet + p->bytes);

    const long total = static_cast<long>(seconds * spec.rate);
    long written = 0;
    // Takes out whatever blocks the encoder has ready, possibly none, since it holds samples back
    // until a block is full. Hence the call after each chunk and once more after the end mark.
    auto drain = [&]() {
        while (vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1)
            {
                Packet p;
                p.data.assign(packet.packet, packet.packet + packet.bytes);
                // A granule position counts samples, so dividing by the rate gives seconds. Where
                // it is negative, the samples submitted so far stand in.
                p.time = packet.granulepos >= 0 ? static_cast<double>(packet.granulepos) / spec.rate : written / static_cast<double>(spec.rate);
                out.packets.push_back(std::move(p));
            }
        }
    };
    while (written < total)
    {
        // A 0.4 second clip at 44100 Hz has 17640 samples: 17 chunks of 1024 and a last one of
        // 232.
        const long chunk = std::min<long>(1024, total - written);
        float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(chunk));
        // Counting from written keeps the wave continuous across chunks. Adding c shifts each
        // channel by one radian, so that the channels differ.
        for (long i = 0; i < chunk; ++i)
            for (int c = 0; c < spec.channels; ++c)
                buffer[c][i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(written + i) / spec.rate + c));
        vorbis_analysis_wrote(&dsp, static_cast<int>(chunk));
        written += chunk;
        drain();
    }
    // Zero samples mark the end of the stream; without it the last samples would stay inside the
    // encoder.
    vorbis_analysis_wrote(&dsp, 0);
    drain();
    // The info goes last, as the encoder state refers to it.
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

// Xiph lacing of several packets into one block body (after the block header).
inline void AppendXiphLaced(std::vector<uint8_t>& body, const std::vector<const Packet*>& packets)
{
    // Expects 1 to 256 packets, as the count less one has to fit a byte. The last packet's size is
    // left out: it is what remains of the block.
    body.push_back(static_cast<uint8_t>(packets.size() - 1));
    for (size_t i = 0; i + 1 < packets.size(); ++i)
    {
        size_t size = packets[i]->data.size();
        while (size >= 255)
        {
            body.push_back(255);
            size -= 255;
        }
        body.push_back(static_cast<uint8_t>(size));
    }
    for (const Packet* p : packets)
        body.insert(body.end(), p->data.begin(), p->data.end());
}

// The track number must fit in seven bits, with 0x80 marking a one-byte number. The timecode is
// relative to the cluster and big-endian: 34 on track 1 gives 81 00 22 and then the flags.
inline std::vector<uint8_t> BlockHeader(int track, int16_t timecode, uint8_t flags)
{
    return {static_cast<uint8_t>(0x80 | track), static_cast<uint8_t>(static_cast<uint16_t>(timecode) >> 8), static_cast<uint8_t>(timecode & 0xFF), flags};
}

inline std::vector<uint8_t> Build(const Spec& spec)
{
    const std::vector<Packet> video = EncodeVideo(spec, false);
    const std::vector<Packet> alpha = spec.alpha ? EncodeVideo(spec, true) : std::vector<Packet>();
    const double seconds = spec.frames / spec.fps;
    std::vector<VorbisStream> audio;
    for (const AudioSpec& a : spec.audio)
        audio.push_back(a.codec == "A_VORBIS" ? EncodeVorbis(a, seconds) : VorbisStream{{1, 2, 3}, {}});

    Ebml e;
    const size_t header = e.Begin(0x1A45DFA3);
    e.Uint(0x4286, 1);
    e.Uint(0x42F7, 1);
    e.Uint(0x42F2, 4);
    e.Uint(0x42F3, 8);
    e.String(0x4282, "webm");
    e.Uint(0x4287, 4);
    e.Uint(0x4285, 2);
    e.End(header);
    const size_t segment = e.Begin(0x18538067);
    // Cue positions count from the first byte of the segment's content, not from the start of the
    // file.
    const size_t segmentData = e.bytes.size();
    const size_t info = e.Begin(0x1549A966);
    // One tick is 1000000 ns, so cluster times, cue times and the duration are all in
    // milliseconds.
    e.Uint(0x2AD7B1, 1000000);
    if (spec.writeDuration)
        e.Float(0x4489, seconds * 1000.0);
    e.End(info);
    const size_t tracks = e.Begin(0x1654AE6B);
    {
        const size_t entry = e.Begin(0xAE);
        e.Uint(0xD7, 1);
        e.Uint(0x73C5, 1);
        e.Uint(0x83, 1);
        e.String(0x86, spec.videoCodec);
        if (!spec.writeFrameRate)
            e.Uint(0x23E383, static_cast<uint64_t>(std::llround(1e9 / spec.fps)));
        const size_t v = e.Begin(0xE0);
        e.Uint(0xB0, static_cast<uint64_t>(spec.width));
        e.Uint(0xBA, static_cast<uint64_t>(spec.height));
        if (spec.alpha)
            e.Uint(0x53C0, 1);
        if (spec.writeFrameRate)
            e.Float(0x2383E3, spec.fps);
        e.End(v);
        e.End(entry);
    }
    for (size_t i = 0; i < spec.audio.size(); ++i)
    {
        const size_t entry = e.Begin(0xAE);
        // Video is track 1 and audio tracks follow from 2; the audio block headers below use the
        // same sum.
        e.Uint(0xD7, 2 + i);
        e.Uint(0x73C5, 2 + i);
        e.Uint(0x83, 2);
        e.String(0x86, spec.audio[i].codec);
        e.String(0x22B59C, spec.audio[i].language);
        e.Binary(0x63A2, audio[i].codecPrivate.data(), audio[i].codecPrivate.size());
        const size_t a = e.Begin(0xE1);
        e.Float(0xB5, spec.audio[i].rate);
        e.Uint(0x9F, static_cast<uint64_t>(spec.audio[i].channels));
        e.End(a);
        e.End(entry);
    }
    e.End(tracks);

    struct Cue
    {
        uint64_t time;
        uint64_t position;
    };
    std::vector<Cue> cues;
    // The next unwritten packet of each audio track, carried across clusters so that none is
    // written twice.
    std::vector<size_t> next(audio.size(), 0);
    for (size_t first = 0; first < video.size(); first += static_cast<size_t>(spec.clusterFrames))
    {
        const uint64_t clusterTime = static_cast<uint64_t>(std::llround(video[first].time * 1000.0));
        // Taken before Begin, so that the cue points at the cluster's ID.
        cues.push_back({clusterTime, e.bytes.size() - segmentData});
        const size_t cluster = e.Begin(0x1F43B675);
        e.Uint(0xE7, clusterTime);
        const size_t last = std::min(video.size(), first + static_cast<size_t>(spec.clusterFrames));
        for (size_t f = first; f < last; ++f)
        {
            // At 30 fps with 4 frames per cluster, frame 5 is at 167 ms in a cluster at 133 ms,
            // giving 34. The field is a signed 16-bit number, so a cluster must span no more than
            // 32767 ms.
            const int16_t timecode = static_cast<int16_t>(std::llround(video[f].time * 1000.0) - static_cast<long long>(clusterTime));
            // Block additions need a block group; a simple block cannot carry them. A frame
            // without an alpha partner falls back to a simple block.
            if (spec.alpha && f < alpha.size())
            {
                const size_t group = e.Begin(0xA0);
                std::vector<uint8_t> body = BlockHeader(1, timecode, 0);
                body.insert(body.end(), video[f].data.begin(), video[f].data.end());
                e.Binary(0xA1, body.data(), body.size());
                const size_t additions = e.Begin(0x75A1);
                const size_t more = e.Begin(0xA6);
                e.Uint(0xEE, 1);
                e.Binary(0xA5, alpha[f].data.data(), alpha[f].data.size());
                e.End(more);
                e.End(additions);
                // A block inside a group has no key frame flag, so the presence of this reference
                // tells that the frame depends on another.
                if (!video[f].key)
                    e.Uint(0xFB, 1);
                e.End(group);
            }
            else
            {
                std::vector<uint8_t> body = BlockHeader(1, timecode, video[f].key ? 0x80 : 0x00);
                body.insert(body.end(), video[f].data.begin(), video[f].data.end());
                e.Binary(0xA3, body.data(), body.size());
            }
            // The audio up to the next video frame, laced three packets to a block.
            const double until = f + 1 < video.size() ? video[f + 1].time : seconds + 1.0;
            for (size_t t = 0; t < audio.size(); ++t)
            {
                std::vector<const Packet*> pending;
                while (next[t] < audio[t].packets.size() && audio[t].packets[next[t]].time < until)
                {
                    pending.push_back(&audio[t].packets[next[t]++]);
                    // Writes the block out when it is full, the track has ended or the next packet
                    // belongs to a later frame. The last two also guarantee that nothing is left
                    // pending when the loop stops.
                    if (pending.size() == 3 || next[t] == audio[t].packets.size() || audio[t].packets[next[t]].time >= until)
                    {
                        // 0x80 marks a key frame and 0x02 Xiph lacing. The block takes the video
                        // frame's timecode; the packets' own times only decide which frame they go
                        // with.
                        std::vector<uint8_t> body = BlockHeader(2 + static_cast<int>(t), timecode, pending.size() > 1 ? 0x82 : 0x80);
                        if (pending.size() > 1)
                            AppendXiphLaced(body, pending);
                        else
                            body.insert(body.end(), pending[0]->data.begin(), pending[0]->data.end());
                        e.Binary(0xA3, body.data(), body.size());
                        pending.clear();
                    }
                }
            }
        }
        e.End(cluster);
    }
    // Written after the clusters, whose positions are known only by now.
    if (spec.cues)
    {
        const size_t cuesAt = e.Begin(0x1C53BB6B);
        for (const Cue& cue : cues)
        {
            const size_t point = e.Begin(0xBB);
            e.Uint(0xB3, cue.time);
            const size_t positions = e.Begin(0xB7);
            e.Uint(0xF7, 1);
            e.Uint(0xF1, cue.position);
            e.Uint(0x5378, 1);
            e.End(positions);
            e.End(point);
        }
        e.End(cuesAt);
    }
    e.End(segment);
    return e.bytes;
}
} // namespace webm_fixture
