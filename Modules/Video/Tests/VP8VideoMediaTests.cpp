/*
 * Checks WebM playback from the byte level up: attribute holders, ranged file and web sources, the
 * container index, and the VP8 media object that decodes pictures and audio. The media tests build
 * a small film in memory from a spec, write it to a test folder, open it by path and compare
 * decoded samples with the levels the fixture says it encoded. The reader tests skip the disk and
 * feed the same bytes to the parser through an in-memory reader. The web test runs against a
 * loopback server whose reply depends on the request path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Host/Media/WebMReader.h"
#include "Modules/Video/MediaAttributes.h"
#include "Modules/Video/VP8VideoMedia.h"
#include "Modules/Networking/WebRequest/Tests/WebRequestTestSupport.h"
#include "Modules/Video/VideoDataProvider.h"
#include "Runtime/Textures/Image.h"
#include "Testing/LogCapture.h"
#include "Testing/LoopbackHTTPServer.h"
#include "Testing/TestFolder.h"
#include "Testing/WebMFixture.h"

namespace
{
std::string WriteFixture(const std::string& name, const std::vector<uint8_t>& bytes)
{
    // An existing file of the same name is overwritten, which lets loops reuse one name such as
    // "rate.webm". The file is closed before the path is returned, so its buffered bytes are
    // written out when a test opens it.
    const std::string path = orvix_test::FolderPath(name);
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
}

std::string WriteFixture(const std::string& name, const webm_fixture::Spec& spec) { return WriteFixture(name, webm_fixture::Build(spec)); }

SimpleMediaAttributes Requested(int32_t alphaMode)
{
    SimpleMediaAttributes attributes;
    attributes.SetAlphaMode(alphaMode);
    return attributes;
}

// Destination images for one planar decode. The luma width is separate from the picture width
// because a film with an alpha stream puts alpha beside the colour luma: a 33-pixel picture then
// needs a 66-wide luma plane. Chroma is halved with rounding up, so 33x17 gives 17x9 planes; plain
// division would lose the last column and row of odd sizes.
struct Planes
{
    Image luma, blue, red;
    Planes(int lumaWidth, int width, int height) : luma(lumaWidth, height, 1), blue((width + 1) / 2, (height + 1) / 2, 1), red((width + 1) / 2, (height + 1) / 2, 1)
    {
    }
};

// Absorbs the small loss of encoding and decoding. The bound is inclusive: with a tolerance of 2,
// levels 100 and 102 match but 100 and 103 do not.
bool Near(int a, int b, int tolerance) { return std::abs(a - b) <= tolerance; }

TEST(MediaAttributes, DefaultsSettersAndCopies)
{
    SimpleMediaAttributes fresh;
    int32_t x, y, w, h;
    // Before a size is set the display rectangle reads as -1, which tells "unset" apart from a
    // real rectangle at 0.
    fresh.GetDisplayRect(x, y, w, h);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(h, -1);
    uint32_t n, d;
    fresh.GetPixelAspect(n, d);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(d, 1u);

    // Setting the size alone also gives a display rectangle that starts at 0 and covers the whole
    // picture.
    fresh.SetSize(640, 360);
    fresh.GetDisplayRect(x, y, w, h);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    // Two tracks make 0 and 1 the valid indexes. Index 5 lies outside: writing to it must neither
    // fail nor add a track, and reading it gives a neutral value.
    fresh.SetAudioTrackCount(2);
    fresh.SetAudioChannelCount(1, 2);
    fresh.SetAudioLanguage(5, CoreString("ger"));
    EXPECT_EQ(fresh.GetAudioChannelCount(1), 2);
    EXPECT_EQ(fresh.GetAudioChannelCount(5), 0);
    EXPECT_STREQ(fresh.GetAudioLanguage(5).c_str(), "");

    // The pixel format belongs to the concrete type, not to the copied data: after CopyFrom a
    // simple set, the VP8 set still clones with 4, while the simple one clones with 6. The caller
    // owns a clone and frees it under the memory label it was made with.
    VP8MediaAttributes vp8;
    vp8.CopyFrom(fresh);
    MediaAttributes* clone = vp8.Clone(kMemVideo);
    EXPECT_EQ(clone->GetPixelFormat(), 4);
    EXPECT_EQ(clone->GetAudioChannelCount(1), 2);
    OrvixDelete(clone, kMemVideo);
    MediaAttributes* simple = fresh.Clone(kMemVideo);
    EXPECT_EQ(simple->GetPixelFormat(), 6);
    OrvixDelete(simple, kMemVideo);
}

TEST(VideoDataFileProvider, ARangeOfAFileReadsRelativeToItsStart)
{
    std::vector<uint8_t> bytes(1000);
    // Each byte holds its own offset modulo 256, so a value read back shows where it came from;
    // offset 950, for example, holds 950 - 768 = 182.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    const std::string path = WriteFixture("provider.bin", bytes);
    VideoDataFileProvider provider;
    // The arguments after the path are the start and the length of the range, and a length of 0
    // means up to the end of the file: 1000 - 100 = 900 bytes.
    ASSERT_TRUE(provider.Open(path.c_str(), 100, 0));
    EXPECT_EQ(provider.GetSize(), 900u);
    uint8_t buffer[100] = {};
    // Position 850 in the range is file offset 950. Just 50 of the 100 bytes asked for remain, so
    // the read is cut short and the position stops at the range's end, 900.
    EXPECT_EQ(provider.ReadAt(850, 100, buffer), 50u);
    EXPECT_EQ(buffer[0], static_cast<uint8_t>(950));
    EXPECT_EQ(provider.GetPosition(), 900u);
    ASSERT_TRUE(provider.Seek(0));
    // A read at the end gives nothing but leaves the position there.
    EXPECT_EQ(provider.ReadAt(900, 10, buffer), 0u);
    EXPECT_EQ(provider.GetPosition(), 900u);
    // Opening again replaces the range and starts at its beginning. File offsets 10 to 29 are
    // visible, so a read of 100 yields 20 bytes and the last one is 29, although the file itself
    // goes on.
    ASSERT_TRUE(provider.Open(path.c_str(), 10, 20));
    EXPECT_EQ(provider.Read(100, buffer), 20u);
    EXPECT_EQ(buffer[19], 29);

    VideoDataFileProvider missing;
    // A provider whose open failed can still be asked to read; it answers with zero bytes.
    EXPECT_FALSE(missing.Open((::testing::TempDir() + "absent.webm").c_str(), 0, 0));
    EXPECT_EQ(missing.ReadAt(0, 10, buffer), 0u);
}

TEST(VP8VideoMedia, OpensAFileAndDecodesItsFramesInOrderAsPlanesAndAsRGBA)
{
    webm_fixture::Spec spec;
    const std::string path = WriteFixture("plain.webm", spec);
    VP8VideoMedia planes, rgba;
    ASSERT_TRUE(planes.Open(path.c_str(), "r", nullptr));
    // The file scheme is accepted in any mix of case and removed, so GetPath gives the plain path.
    ASSERT_TRUE(rgba.Open(("FiLe://" + path).c_str(), "r", nullptr));
    EXPECT_STREQ(rgba.GetPath().c_str(), path.c_str());
    EXPECT_EQ(planes.GetFourCC(), 0x30385056u);

    uint32_t w = 0, h = 0;
    planes.GetAttributes().GetSize(w, h);
    EXPECT_EQ(w, 33u);
    EXPECT_EQ(h, 17u);
    // From the default duration of 33333333 ns.
    EXPECT_DOUBLE_EQ(planes.GetFrameRate(), 1e9 / 33333333.0);
    EXPECT_EQ(planes.GetFrameCount(), 12);
    EXPECT_EQ(planes.GetAttributes().GetPixelFormat(), 4);
    EXPECT_EQ(planes.GetAttributes().GetAlphaMode(), 0);

    // Two media objects read the same film side by side, one as planes and one as RGBA, so each
    // picture can be checked against the samples it was made from.
    Planes p(33, 33, 17);
    Image picture(33, 17, 4);
    for (int i = 0; i < spec.frames; ++i)
    {
        VideoFrameInfo a, b;
        ASSERT_TRUE(planes.DecodeFramePlanes(&p.luma, &p.blue, &p.red, &a)) << i;
        ASSERT_TRUE(rgba.DecodeFrameRGBAWithInfo(&picture, &b)) << i;
        EXPECT_EQ(a.frameIndex, i);
        EXPECT_NEAR(a.time, i / 30.0, 1e-6);
        // Chroma has half the resolution, so the pixel at column 20, row 8 takes its U and V from
        // column 10, row 4.
        const int Y = p.luma.Row(8)[20], U = p.blue.Row(4)[10], V = p.red.Row(4)[10];
        EXPECT_TRUE(Near(Y, webm_fixture::FrameLevel(i), 2)) << i << ": " << Y;
        // The fixed-point conversion of the same samples.
        const int r = std::clamp((74 * Y + 102 * V - 14240) >> 6, 0, 255);
        // The sums are scaled by 64, hence the shift by 6, and the clamp catches values outside a
        // byte. For Y = 16 and U = 128 the sum is 1184 + 16256 - 17440 = 0, giving 0; for Y = 235
        // it is 16206, giving 253.
        const int b2 = std::clamp((74 * Y + 127 * U - 17440) >> 6, 0, 255);
        // Equality is exact here, unlike the luma check above: both objects decode the same
        // bitstream, so rounding in the conversion must agree to the bit. Red is byte 0, blue byte
        // 2, and alpha is opaque because the film has none.
        EXPECT_EQ(picture.Row(8)[20 * 4 + 0], r);
        EXPECT_EQ(picture.Row(8)[20 * 4 + 2], b2);
        EXPECT_EQ(picture.Row(8)[20 * 4 + 3], 255);
    }
    // Past the end neither form yields a picture; RGBA leaves its image alone and still counts, as a skip does.
    EXPECT_FALSE(planes.DecodeFramePlanes(&p.luma, &p.blue, &p.red, nullptr));
    const uint8_t before = picture.Row(0)[0];
    for (int64_t index : {12, 13})
    {
        VideoFrameInfo end;
        EXPECT_FALSE(rgba.DecodeFrameRGBAWithInfo(&picture, &end));
        EXPECT_EQ(end.frameIndex, index);
        EXPECT_NEAR(end.time, index / 30.0, 1e-6);
    }
    EXPECT_EQ(picture.Row(0)[0], before);

    // A closed object stays callable: the count turns to -1, and decoding and seeking report
    // failure.
    EXPECT_TRUE(planes.Close());
    EXPECT_EQ(planes.GetFrameCount(), -1);
    EXPECT_FALSE(planes.DecodeFramePlanes(&p.luma, &p.blue, &p.red, nullptr));
    EXPECT_FALSE(planes.SeekToFrame(0));
}

TEST(VP8VideoMedia, SeeksThroughCuesRewindsAndSkips)
{
    webm_fixture::Spec spec;
    spec.frames = 20;
    const std::string path = WriteFixture("seek.webm", spec);
    VP8VideoMedia media;
    ASSERT_TRUE(media.Open(path.c_str(), "r", nullptr));
    Planes p(33, 33, 17);
    VideoFrameInfo info;

    EXPECT_TRUE(media.SeekToFrame(0)); // the current frame: nothing to do
    // Valid targets run from 0 to the count minus one, so the count itself is refused.
    EXPECT_FALSE(media.SeekToFrame(media.GetFrameCount()));
    EXPECT_FALSE(media.SeekToFrame(-1));
    // The targets jump forwards and backwards. The reader test below finds key frames at multiples
    // of 4, so 9, 17 and 1 fall between such frames and need the pictures before them decoded
    // first. The level check proves that the picture is the target's, not just its index.
    for (int target : {9, 4, 17, 1})
    {
        ASSERT_TRUE(media.SeekToFrame(target)) << target;
        ASSERT_TRUE(media.DecodeFramePlanes(&p.luma, &p.blue, &p.red, &info));
        EXPECT_EQ(info.frameIndex, target);
        EXPECT_TRUE(Near(p.luma.Row(3)[3], webm_fixture::FrameLevel(target), 2)) << target;
    }
    EXPECT_TRUE(media.Rewind());
    ASSERT_TRUE(media.DecodeFramePlanes(&p.luma, &p.blue, &p.red, &info));
    EXPECT_EQ(info.frameIndex, 0);
    EXPECT_TRUE(Near(p.luma.Row(3)[3], webm_fixture::FrameLevel(0), 2));

    // Skipping runs on past the end of the stream.
    EXPECT_TRUE(media.SkipFrames(30));
    // Rewinding also recovers from a position past the end. Skipping 5 frames from frame 0 then
    // makes frame 5 the next one decoded.
    ASSERT_TRUE(media.Rewind());
    EXPECT_TRUE(media.SkipFrames(5));
    ASSERT_TRUE(media.DecodeFramePlanes(&p.luma, &p.blue, &p.red, &info));
    EXPECT_EQ(info.frameIndex, 5);
    EXPECT_TRUE(Near(p.luma.Row(3)[3], webm_fixture::FrameLevel(5), 2));

    // Without cues there is no seek.
    spec.cues = false;
    VP8VideoMedia uncued;
    ASSERT_TRUE(uncued.Open(WriteFixture("uncued.webm", spec).c_str(), "r", nullptr));
    EXPECT_FALSE(uncued.SeekToFrame(5));
    // A failed seek decodes nothing in either combined form: the stream still stands at frame 0.
    Image picture(33, 17, 4);
    EXPECT_FALSE(uncued.SeekToTimeAndDecode(uncued.FrameToTime(5), &picture));
    EXPECT_FALSE(uncued.SeekToFrameAndDecode(5, &picture));
    // Decoding straight after the failed seeks returns frame 0, which shows that none of them
    // moved the stream.
    ASSERT_TRUE(uncued.DecodeFrameRGBAWithInfo(&picture, &info));
    EXPECT_EQ(info.frameIndex, 0);
}

TEST(VP8VideoMedia, AlphaComesFromTheAlphaStreamOrFromTheRightHalf)
{
    webm_fixture::Spec spec;
    spec.alpha = true;
    spec.frames = 6;
    VP8VideoMedia withStream;
    ASSERT_TRUE(withStream.Open(WriteFixture("alpha.webm", spec).c_str(), "r", nullptr));
    EXPECT_EQ(withStream.GetAttributes().GetAlphaMode(), 1);
    Image picture(33, 17, 4);
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(withStream.DecodeFrameRGBA(&picture));
        EXPECT_TRUE(Near(picture.Row(5)[7 * 4 + 3], webm_fixture::AlphaLevel(i), 2)) << i;
    }
    // Planes: the alpha luma to the right of the colour luma.
    VP8VideoMedia planes;
    ASSERT_TRUE(planes.Open(WriteFixture("alpha.webm", spec).c_str(), "r", nullptr));
    // Luma is twice as wide to hold colour and alpha side by side, while the chroma planes keep
    // the size of the colour picture.
    Planes p(66, 33, 17);
    ASSERT_TRUE(planes.DecodeFramePlanes(&p.luma, &p.blue, &p.red, nullptr));
    EXPECT_TRUE(Near(p.luma.Row(5)[7], webm_fixture::FrameLevel(0), 2));
    // Alpha for column 7 sits one picture width further right, at column 33 + 7 = 40 of the same
    // row.
    EXPECT_TRUE(Near(p.luma.Row(5)[33 + 7], webm_fixture::AlphaLevel(0), 2));

    // A split-alpha request on a file without an alpha stream: half the width, alpha from the right half.
    webm_fixture::Spec wide;
    // An even width divides cleanly: 32 coded columns become a 16-wide picture, and alpha for
    // column 5 comes from coded column 16 + 5 = 21.
    wide.width = 32;
    VP8VideoMedia split;
    const SimpleMediaAttributes requested = Requested(3);
    ASSERT_TRUE(split.Open(WriteFixture("split.webm", wide).c_str(), "r", &requested));
    uint32_t w = 0, h = 0;
    split.GetAttributes().GetSize(w, h);
    EXPECT_EQ(w, 16u);
    EXPECT_EQ(split.GetAttributes().GetAlphaMode(), 3);
    Image half(16, 17, 4);
    ASSERT_TRUE(split.DecodeFrameRGBA(&half));
    // The right half belongs to the ordinary frame, so the expected alpha is the frame's luma
    // level and not the fixture's separate alpha level.
    EXPECT_TRUE(Near(half.Row(2)[5 * 4 + 3], webm_fixture::FrameLevel(0), 2));
}

TEST(VP8VideoMedia, VorbisTracksDecodeAndRejectedTracksLeaveEmptySlots)
{
    webm_fixture::Spec spec;
    spec.frames = 15;
    webm_fixture::AudioSpec opus;
    opus.codec = "A_OPUS";
    webm_fixture::AudioSpec vorbis;
    vorbis.channels = 2;
    vorbis.rate = 22050;
    vorbis.language = "ger";
    webm_fixture::AudioSpec tooLong;
    tooLong.longComment = true;
    // The list order sets the track indexes: 0 is Opus, 1 the playable Vorbis track, 2 the one
    // with the long comment. A rejected track keeps its slot with zero channels, so later tracks
    // are not renumbered.
    spec.audio = {opus, vorbis, tooLong};
    const std::string path = WriteFixture("audio.webm", spec);

    LogCapture log;
    VP8VideoMedia media;
    ASSERT_TRUE(media.Open(path.c_str(), "r", nullptr));
    // The Opus track is named; the Vorbis track whose comment needs two lacing bytes fails silently.
    ASSERT_EQ(log.Messages().size(), 1u);
    // The message gives the codec without its "A_" prefix, and the track by its zero-based index.
    EXPECT_EQ(log.Messages()[0].message, "Error: Unsupported codec 'OPUS' found in audio track 0 of " + path);
    const MediaAttributes& attributes = media.GetAttributes();
    ASSERT_EQ(attributes.GetAudioTrackCount(), 3);
    EXPECT_EQ(attributes.GetAudioChannelCount(0), 0);
    EXPECT_EQ(attributes.GetAudioChannelCount(1), 2);
    EXPECT_EQ(attributes.GetAudioSampleRate(1), 22050);
    EXPECT_STREQ(attributes.GetAudioLanguage(1).c_str(), "ger");
    EXPECT_EQ(attributes.GetAudioChannelCount(2), 0);

    dynamic_array<float> samples(kMemVideo);
    // Asking a rejected track for samples returns false. A disabled track, at the end of this
    // test, returns true with an empty array, so callers can tell the two apart.
    EXPECT_FALSE(media.TakeAudioSamples(0, samples));
    Image picture(33, 17, 4);
    size_t total = 0;
    float peak = 0.0f;
    for (int i = 0; i < spec.frames; ++i)
    {
        ASSERT_TRUE(media.DecodeFrameRGBA(&picture));
        // Audio becomes available as pictures are decoded, so it is taken once per frame. Each
        // call replaces the array's contents, which is why the sizes are added up here.
        ASSERT_TRUE(media.TakeAudioSamples(1, samples));
        total += samples.size();
        for (float s : samples)
            peak = std::max(peak, std::fabs(s));
    }
    // Half a second of stereo, give or take the encoder's last block.
    EXPECT_NEAR(static_cast<double>(total) / 2.0, 0.5 * 22050, 2048.0);
    // The lower bound proves that a real signal was decoded and not silence; the upper one keeps
    // the floats inside full scale.
    EXPECT_GT(peak, 0.3f);
    EXPECT_LT(peak, 1.0f);

    // A disabled track decodes nothing.
    ASSERT_TRUE(media.Rewind());
    media.SetAudioTrackEnabled(1, false);
    ASSERT_TRUE(media.DecodeFrameRGBA(&picture));
    ASSERT_TRUE(media.TakeAudioSamples(1, samples));
    EXPECT_EQ(samples.size(), 0u);
}

TEST(VP8VideoMedia, OpenFailuresNameTheCauseAndLeaveTheMediaClosed)
{
    webm_fixture::Spec vp9;
    vp9.videoCodec = "V_VP9";
    const std::string vp9Path = WriteFixture("vp9.webm", vp9);
    const std::string garbage = WriteFixture("garbage.webm", std::vector<uint8_t>(64, 0x42));
    const std::vector<uint8_t> good = webm_fixture::Build(webm_fixture::Spec());
    // The fixture spells the header's size in bytes 5-11, after the 4-byte ID and the length marker.
    size_t headerEnd = 12;
    for (int i = 5; i < 12; ++i)
        headerEnd += static_cast<size_t>(good[static_cast<size_t>(i)]) << (8 * (11 - i));
    // The size is big-endian, so byte 11 counts units and byte 10 counts 256s; a size of 35 puts
    // the header's end at 12 + 35 = 47. Three bytes more are kept, too few for the segment's
    // 4-byte ID, so the header parses and creating the segment is the step that fails.
    const std::string headerOnly = WriteFixture("headeronly.webm", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(headerEnd) + 3));

    struct Case
    {
        std::string path;
        std::string message;
    } cases[] = {
        {vp9Path, "Error: Unsupported video codec 'VP9' found in " + vp9Path},
        {garbage, "Error: Unable to read movie header for " + garbage + "\n\nmkvparser::EBMLHeader::Parse() failed"},
        {headerOnly, "Error: Unable to read movie header for " + headerOnly + "\n\nmkvparser::Segment::CreateInstance() failed"},
    };
    for (const Case& c : cases)
    {
        // A fresh capture per case makes the count of one message apply to that open alone.
        LogCapture log;
        VP8VideoMedia media;
        EXPECT_FALSE(media.Open(c.path.c_str(), "r", nullptr));
        ASSERT_EQ(log.Messages().size(), 1u) << c.path;
        EXPECT_EQ(log.Messages()[0].message, c.message);
        EXPECT_EQ(media.GetFrameCount(), -1);
    }
    VP8VideoMedia media;
    EXPECT_FALSE(media.Open(vp9Path.c_str(), "w", nullptr));
    // The factories signal a type or direction they don't support with null, so callers have to
    // test the result.
    EXPECT_EQ(CreateVideoMediaForWriting(kVideoMediaTypeWebM, vp9Path.c_str()), nullptr);
    EXPECT_EQ(CreateVideoMedia(kVideoMediaTypeNative), nullptr);
}

TEST(VP8VideoMedia, TruncatedFilesPlayWhatTheyHoldAndNeverReadPastTheirEnd)
{
    webm_fixture::Spec spec;
    spec.frames = 16;
    const std::vector<uint8_t> good = webm_fixture::Build(spec);
    Image picture(33, 17, 4);
    // The cuts fall at a third, at half and 9 bytes before the end, so the damage hits both the
    // frame data and the tail of the file.
    for (size_t cut : {good.size() / 3, good.size() / 2, good.size() - 9})
    {
        const std::string path = WriteFixture("cut.webm", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut)));
        LogCapture log;
        VP8VideoMedia media;
        // Refusing a cut file is an accepted outcome. Once the open succeeds, though, at least one
        // frame must come out.
        if (!media.Open(path.c_str(), "r", nullptr))
            continue;
        int decoded = 0;
        // The limit of 20 exceeds the 16 frames written, so the loop ends through a failed decode
        // unless decoding wrongly goes on.
        for (int i = 0; i < 20 && media.DecodeFrameRGBA(&picture); ++i)
            ++decoded;
        EXPECT_GT(decoded, 0) << cut;
    }
}

TEST(VP8VideoMedia, FrameRateFromTheTrackOrMeasuredFromTheBlocks)
{
    struct Case
    {
        double fps;
        bool element;
        double expected;
        double tolerance;
    } cases[] = {
        {25.0, true, 25.0, 1e-9},
        // Above 120 the rate is measured from the block times (whole milliseconds here).
        {200.0, true, 200.0, 10.0},
    };
    for (const Case& c : cases)
    {
        webm_fixture::Spec spec;
        spec.fps = c.fps;
        spec.writeFrameRate = c.element;
        spec.frames = 30;
        VP8VideoMedia media;
        ASSERT_TRUE(media.Open(WriteFixture("rate.webm", spec).c_str(), "r", nullptr));
        // At 200 fps the blocks are 5 ms apart, so a deviation in the measured times shifts the
        // rate noticeably; the wide tolerance allows for that. The 25 fps value is taken from the
        // track and must match almost exactly.
        EXPECT_NEAR(media.GetFrameRate(), c.expected, c.tolerance) << c.fps;
        Image picture(33, 17, 4);
        VideoFrameInfo info;
        ASSERT_TRUE(media.DecodeFrameRGBAWithInfo(&picture, &info));
        // Measuring the rate looks through the blocks, but it must leave the stream at its start.
        EXPECT_EQ(info.frameIndex, 0);
    }
}

// The rate enters the count truncated to whole frames per second: 10 s at 29.97 fps are 290 frames.
TEST(VP8VideoMedia, TheFrameCountTakesTheRateInWholeFramesPerSecond)
{
    struct Case
    {
        double fps;
        int frames;
        bool duration;
        int64_t count;
    } cases[] = {
        {29.97, 300, true, 290},
        {25.0, 50, true, 50},
        {25.0, 10, false, 0}, // an unknown duration counts no frame
    };
    for (const Case& c : cases)
    {
        webm_fixture::Spec spec;
        spec.fps = c.fps;
        spec.writeFrameRate = true;
        spec.frames = c.frames;
        spec.clusterFrames = 30;
        spec.writeDuration = c.duration;
        VP8VideoMedia media;
        ASSERT_TRUE(media.Open(WriteFixture("count.webm", spec).c_str(), "r", nullptr));
        // For the first case 300 / 29.97 is about 10.01 s; times 29 that is 290.29, cut to 290. A
        // whole rate loses nothing: 2 s at 25 fps gives all 50 frames.
        EXPECT_EQ(media.GetFrameCount(), c.count) << c.fps;
        EXPECT_EQ(media.GetAttributes().GetFrameCount(), c.count) << c.fps;
        if (c.count > 0)
        {
            // The duration follows from the truncated count and the full rate: 290 / 29.97 is
            // about 9.68 s, not the 10.01 s of the film.
            EXPECT_NEAR(media.GetDuration(), static_cast<double>(c.count) / c.fps, 1e-5) << c.fps;
        }
    }
}

// Serves the parser from a borrowed vector. The pointer must be set before the first call, and the
// vector must outlive the segments that read through it.
struct MemoryReader : mkv::IMkvReader
{
    const std::vector<uint8_t>* bytes = nullptr;
    int Read(long long pos, long len, unsigned char* out) override
    {
        // A request is met in full or refused; there are no short reads. With 100 bytes, 10 from
        // position 90 succeed and 11 return -1. Negative values are tested first because the cast
        // to size_t would turn them into huge ones.
        if (pos < 0 || len < 0 || static_cast<size_t>(pos + len) > bytes->size())
            return -1;
        std::memcpy(out, bytes->data() + pos, static_cast<size_t>(len));
        return 0;
    }
    // Total and available are equal, so the parser sees a complete file and not one still
    // arriving.
    int Length(long long* total, long long* available) override
    {
        *total = *available = static_cast<long long>(bytes->size());
        return 0;
    }
};

TEST(WebMReader, IndexesLacedFramesCuesAndBlockAdditions)
{
    webm_fixture::Spec spec;
    spec.alpha = true;
    spec.frames = 8;
    spec.audio = {webm_fixture::AudioSpec()};
    const std::vector<uint8_t> bytes = webm_fixture::Build(spec);
    MemoryReader reader;
    reader.bytes = &bytes;
    long long pos = 0;
    // Parsing moves pos past the header, and the segment must be created from that place.
    ASSERT_EQ(mkv::EBMLHeader().Parse(&reader, pos), 0);
    mkv::Segment* segment = nullptr;
    ASSERT_EQ(mkv::Segment::CreateInstance(&reader, pos, segment), 0);
    // CreateInstance hands over a raw pointer, which is owned from here on. The reader is declared
    // earlier and so is destroyed after the segment that uses it.
    std::unique_ptr<mkv::Segment> owner(segment);
    ASSERT_EQ(segment->Load(), 0);
    ASSERT_EQ(segment->GetTracks()->GetTracksCount(), 2u);
    EXPECT_EQ(segment->GetClusterCount(), 2);
    ASSERT_NE(segment->GetCues(), nullptr);
    EXPECT_EQ(segment->GetCues()->GetCount(), 2);

    int laced = 0, withAlpha = 0, videoBlocks = 0;
    // The walk ends at a cluster that reports EOS, not at a null pointer.
    for (const mkv::Cluster* c = segment->GetFirst(); !c->EOS(); c = segment->GetNext(c))
    {
        for (long i = 0; i < c->GetEntryCount(); ++i)
        {
            const mkv::Block* block = c->GetEntry(i)->GetBlock();
            // Track number 1 is the video; these numbers come from the file, unlike
            // GetTrackByIndex below, which counts from 0.
            if (block->GetTrackNumber() == 1)
            {
                ++videoBlocks;
                withAlpha += block->GetAdditional().empty() ? 0 : 1;
                // The counter has already been raised, so blocks 1 and 5 are the key blocks, one
                // at the start of each cluster of four.
                EXPECT_EQ(block->IsKey(), videoBlocks % 4 == 1) << videoBlocks;
            }
            else if (block->GetFrameCount() > 1)
                ++laced;
        }
    }
    EXPECT_EQ(videoBlocks, 8);
    EXPECT_EQ(withAlpha, 8);
    EXPECT_GT(laced, 0);

    // A cue finds the key block of its cluster; a time between cues the earlier one.
    const mkv::Track* video = segment->GetTracks()->GetTrackByIndex(0);
    const mkv::CuePoint* point = nullptr;
    const mkv::CuePoint::TrackPosition* position = nullptr;
    ASSERT_TRUE(segment->GetCues()->Find(200000000, video, point, position));
    const mkv::BlockEntry* entry = segment->GetCues()->GetBlock(point, position);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->GetBlock()->IsKey());
    EXPECT_EQ(entry->GetCluster()->GetIndex(), 1);
    // Times are in nanoseconds but stored in whole milliseconds: frame 4 at 30 fps falls at 133.3
    // ms and reads back as 133000000.
    EXPECT_EQ(entry->GetBlock()->GetTime(entry->GetCluster()), 133000000);
}

// Load's status and, when it indexed, the counts of tracks, clusters, blocks and cues; the segment is
// looked for from `start`.
std::vector<long> Index(const std::vector<uint8_t>& bytes, long long start)
{
    MemoryReader reader;
    reader.bytes = &bytes;
    mkv::Segment* segment = nullptr;
    // The result's length tells the outcomes apart: one element for a failure, with -1000 marking
    // that no segment could be created, and five when the load succeeded.
    if (mkv::Segment::CreateInstance(&reader, start, segment) != 0)
        return {-1000};
    std::unique_ptr<mkv::Segment> owner(segment);
    const long status = segment->Load();
    if (status < 0)
        return {status};
    long blocks = 0;
    for (const mkv::Cluster* c = segment->GetFirst(); !c->EOS(); c = segment->GetNext(c))
        blocks += c->GetEntryCount();
    // -1 stands for a missing cue list, so it can't be mistaken for a list with no entries.
    return {status, static_cast<long>(segment->GetTracks()->GetTracksCount()), segment->GetClusterCount(), blocks,
        segment->GetCues() != nullptr ? segment->GetCues()->GetCount() : -1};
}

TEST(WebMReader, AFileIndexesAlikeWhateverTheFileBeforeItLeftBehind)
{
    webm_fixture::Spec spec;
    spec.audio = {webm_fixture::AudioSpec()};
    const std::vector<uint8_t> good = webm_fixture::Build(spec);
    long long afterHeader = 0;
    MemoryReader reader;
    reader.bytes = &good;
    ASSERT_EQ(mkv::EBMLHeader().Parse(&reader, afterHeader), 0);
    const std::vector<long> expected = Index(good, afterHeader);
    ASSERT_EQ(expected.size(), 5u);
    EXPECT_EQ(expected[1], 2);

    // An element size of all zero bits is malformed: the parser stops with an error there.
    std::vector<uint8_t> broken = good;
    // The segment's ID and size take 12 bytes and the first element's ID 4 more, so offset 16 is
    // the start of that element's size.
    broken[static_cast<size_t>(afterHeader) + 16] = 0;
    const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    // The segment's elements with no header before them, then an empty segment: a parser reset for reuse
    // would take them as a stream joined inside a segment; read from the start of a file they are no
    // segment's and index nothing.
    std::vector<uint8_t> stray(good.begin() + afterHeader + 12, good.end());
    // These bytes are the segment ID followed by a one-byte size of zero.
    stray.insert(stray.end(), {0x18, 0x53, 0x80, 0x67, 0x80});
    const std::vector<uint8_t>* const before[] = {&broken, &cut, &stray, &good};
    for (const std::vector<uint8_t>* file : before)
    {
        // The result is dropped on purpose: this call is made for whatever state it may leave
        // behind. The stray file has no header to skip, so it is read from 0.
        Index(*file, file == &stray ? 0 : afterHeader);
        EXPECT_EQ(Index(good, afterHeader), expected);
        // Status 0 with no tracks, clusters or blocks and no cue list: the empty segment loads,
        // and the elements in front of it are not counted.
        EXPECT_EQ(Index(stray, 0), (std::vector<long>{0, 0, 0, 0, -1}));
    }
    EXPECT_LT(Index(broken, afterHeader)[0], 0);
}
} // namespace

namespace
{
class VideoWebProviderTest : public WebRequestTest
{
};

// The path picks the behaviour: a 10-byte body, a 64 KiB body, or for other paths no answer at
// all.
testing_http::Reply Serve(const testing_http::Request& request)
{
    testing_http::Reply reply;
    if (request.path == "/clip")
        reply.body = "0123456789";
    else if (request.path == "/huge")
        reply.body = std::string(64 * 1024, 'v');
    else
        reply.silent = true;
    return reply;
}
} // namespace

// The open waits for the whole body on its own thread: a silent server and an endless body both end it.
TEST_F(VideoWebProviderTest, ADownloadIsBoundedInTimeAndSizeAndAWholeBodyIsReadByRange)
{
    testing_http::Server server(&Serve);
    VideoDataWebProvider provider;
    // The 10 bytes of "/clip" lie below both limits, while the 65536 of "/huge" exceed them.
    provider.SetLimits(2000, 1000);
    ASSERT_TRUE(provider.Open(server.URL("/clip").c_str(), 2, 5));
    EXPECT_EQ(provider.GetSize(), 5u);
    char text[6] = {};
    // The range of 5 bytes from offset 2 is "23456", so reading 4 from position 1 gives "3456".
    // The buffer was zeroed beforehand, which supplies the terminator that the string comparison
    // needs.
    EXPECT_EQ(provider.ReadAt(1, 4, text), 4u);
    EXPECT_STREQ(text, "3456");
    {
        LogCapture log;
        EXPECT_FALSE(provider.Open(server.URL("/huge").c_str(), 0, 0));
        // A failed open also discards the earlier clip: the size is 0, not the previous 5.
        EXPECT_EQ(provider.GetSize(), 0u);
        const std::string expected = "Video download of " + server.URL("/huge") + " stopped: the body is larger than the limit.";
        bool found = false;
        // The text is searched for within every captured message, so extra log lines or text
        // around it do no harm.
        for (const CapturedLogMessage& m : log.Messages())
            found |= m.message.find(expected) != std::string::npos;
        EXPECT_TRUE(found) << expected;
    }
    // The request's own timeout and the wait's end together; whichever comes first, the open fails.
    LogCapture log;
    EXPECT_FALSE(provider.Open(server.URL("/silent").c_str(), 0, 0));
    EXPECT_EQ(provider.GetSize(), 0u);
}
