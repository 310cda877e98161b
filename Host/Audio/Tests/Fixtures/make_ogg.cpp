// Writes tone.ogg: one second of a 440 Hz stereo tone at 22050 Hz (left) and its half (right), Vorbis
// quality 0.1. Build and run by hand: g++ make_ogg.cpp -lvorbisenc -lvorbis -logg && ./a.out
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <vorbis/vorbisenc.h>

// Data moves through four stages: samples go into the analysis state, blocks come out of it, the
// bitrate manager turns blocks into packets, and the Ogg stream gathers packets into pages that
// are written to disk.
int main()
{
    const int rate = 22050;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, 2, rate, 0.1f) != 0)
        return 1;
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 1);
    FILE* out = std::fopen("tone.ogg", "wb");
    ogg_packet header, comment, code;
    vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comment);
    ogg_stream_packetin(&os, &code);
    ogg_page page;
    // Flushing forces the three header packets out now, so the audio starts on a fresh page, as
    // Ogg Vorbis requires.
    while (ogg_stream_flush(&os, &page))
    {
        std::fwrite(page.header, 1, page.header_len, out);
        std::fwrite(page.body, 1, page.body_len, out);
    }
    // For 22050 frames this makes 21 passes of 1024, one of 546, and a last pass where rate - at
    // is negative and is clamped to 0.
    for (int at = 0, frames = 1; frames > 0; at += 1024)
    {
        // The pass that writes no frames marks the end of the stream.
        frames = std::max(0, std::min(1024, rate - at));
        if (frames)
        {
            float** buffer = vorbis_analysis_buffer(&vd, frames);
            for (int i = 0; i < frames; ++i)
            {
                float v = 0.5f * std::sin(2 * M_PI * 440.0 * (at + i) / rate);
                buffer[0][i] = v;
                buffer[1][i] = v * 0.5f;
            }
        }
        vorbis_analysis_wrote(&vd, frames);
        // One submission can yield no block or several, because analysis windows overlap, so drain
        // until nothing is ready.
        while (vorbis_analysis_blockout(&vd, &vb) == 1)
        {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet))
            {
                ogg_stream_packetin(&os, &packet);
                // Pages come out here only once enough data has gathered; the flush after the loop
                // writes the remainder.
                while (ogg_stream_pageout(&os, &page))
                {
                    std::fwrite(page.header, 1, page.header_len, out);
                    std::fwrite(page.body, 1, page.body_len, out);
                }
            }
        }
    }
    while (ogg_stream_flush(&os, &page))
    {
        std::fwrite(page.header, 1, page.header_len, out);
        std::fwrite(page.body, 1, page.body_len, out);
    }
    std::fclose(out);
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return 0;
}
