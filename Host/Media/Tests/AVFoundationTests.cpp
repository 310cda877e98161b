// The platform player stand-in's synthetic source: its text form, and frames read in order.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

#include "Host/Media/AVFoundation.h"
#include "Testing/TestFolder.h"

using namespace host;

namespace
{
TEST(SyntheticMediaTest, OnlyWellFormedDescriptionsDecode)
{
    SyntheticMedia media;
    media.width = 33;
    media.height = 17;
    media.duration = 1.5;
    media.frameRate = 30;
    media.audio.resize(1);
    media.audio[0].language = "de";
    const std::string text = EncodeSyntheticMedia(media);
    SyntheticMedia back;
    ASSERT_TRUE(DecodeSyntheticMedia(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &back));
    EXPECT_EQ(back.width, 33u);
    EXPECT_EQ(back.duration, 1.5);
    ASSERT_EQ(back.audio.size(), 1u);
    EXPECT_EQ(back.audio[0].language, "de");

    // Put in front of the broken lines so that it is the line after it that gets refused; on its
    // own the header is not a complete description either.
    const std::string head = "ORVIX-SYNTHETIC-MEDIA 1\n";
    for (const std::string& bad : {std::string("not media"), head, head + "video 0 10 1 30 0 0 24 600\n", head + "video 10 10 -1 30 0 0 24 600\n",
             head + "video 10 10 1 0 0 0 24 600\n", head + "video 99999 10 1 30 0 0 24 600\n", head + "length 2\naudio 99 48000 440 1 -\n",
             head + "length 2\nunknown\n", head + "video 10 10\n"})
        EXPECT_FALSE(DecodeSyntheticMedia(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), &back)) << bad;
}

// Writes a clip to disk, loads its tracks and reads it through a video output. 0.1 s at 30 frames
// a second gives three frames, at 0, 1/30 and 2/30 s; a fourth would fall at 0.1 s, where the
// range ends.
TEST(AVAssetReaderTest, FramesComeInOrderAtTheirTimesUntilTheRangeEnds)
{
    SyntheticMedia media;
    media.width = 8;
    media.height = 4;
    media.duration = 0.1;
    media.frameRate = 30;
    media.audio.resize(1);
    const std::string path = orvix_test::FolderPath("reader-clip.txt");
    FILE* file = std::fopen(path.c_str(), "wb");
    const std::string text = EncodeSyntheticMedia(media);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);

    std::shared_ptr<AVURLAsset> asset = AVURLAsset::Create("file://" + path, false);
    std::string error;
    EXPECT_FALSE(AVAssetReader::Create(asset, &error)); // the tracks have not loaded yet
    std::mutex mutex;
    std::condition_variable loaded;
    bool done = false;
    // The block captures this function's locals by reference, so the wait below must not end
    // before the block has run.
    asset->LoadValuesAsynchronouslyForKeys({"tracks"}, [&] {
        // Setting the flag and notifying under the lock keeps the waiter from returning, and later
        // destroying the condition variable, while notify_all still uses it.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        loaded.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        loaded.wait(lock, [&] { return done; });
    }
    std::shared_ptr<AVAssetReader> reader = AVAssetReader::Create(asset, &error);
    ASSERT_TRUE(reader) << error;
    auto audio = AVAssetReaderTrackOutput::Create(asset->TracksWithMediaType(AVMediaTypeAudio)[0], kCVPixelFormatType_32BGRA);
    auto wrongFormat = AVAssetReaderTrackOutput::Create(asset->TracksWithMediaType(AVMediaTypeVideo)[0], kCVPixelFormatType_32ARGB);
    auto video = AVAssetReaderTrackOutput::Create(asset->TracksWithMediaType(AVMediaTypeVideo)[0], kCVPixelFormatType_32BGRA);
    EXPECT_FALSE(reader->CanAddOutput(*audio));
    EXPECT_FALSE(reader->CanAddOutput(*wrongFormat));
    ASSERT_TRUE(reader->CanAddOutput(*video));
    reader->AddOutput(video);
    ASSERT_TRUE(reader->StartReading());
    for (int frame = 0; frame < 3; ++frame)
    {
        std::shared_ptr<CMSampleBuffer> sample = reader->CopyNextSampleBuffer(*video);
        ASSERT_TRUE(sample) << frame;
        EXPECT_NEAR(CMTimeGetSeconds(sample->presentationTime), frame / 30.0, 1e-9);
        EXPECT_EQ(sample->imageBuffer->Width(), 8u);
        // The synthetic picture carries its frame number in its first byte, which shows that the
        // frames themselves, and not just their times, come in order.
        EXPECT_EQ(sample->imageBuffer->BaseAddress()[0], frame);
    }
    // Null alone could also mean a failure; the completed status tells the end of the range apart
    // from it.
    EXPECT_FALSE(reader->CopyNextSampleBuffer(*video));
    EXPECT_EQ(reader->GetStatus(), AVAssetReader::StatusCompleted);
    // Runs what the queues still hold and ends their threads before the file goes away.
    DispatchShutdown();
    std::remove(path.c_str());
}
} // namespace
