#pragma once
// The sink through which a video's audio track is heard: the video side writes decoded float samples
// (interleaved) into a single-producer single-consumer ring, the mixer thread reads them through a custom
// unit on a channel of the track's audio source.
#include <cstdint>

class AudioSource;
class VideoAudioData;

// Null while audio is disabled or the kit could not start the sink.
VideoAudioData* CreateVideoAudioData(AudioSource* source, int32_t channels, int32_t sampleRate);
// Stops the sink, unlinks it from the source and frees it.
void DestroyVideoAudioData(AudioSource* source, VideoAudioData* sink);
// Frees a sink whose source is gone or that was detached (its kit objects are released already).
void DeleteVideoAudioData(VideoAudioData* sink);
// Everything buffered now is dropped (faded out) instead of played.
void VideoAudioDataCountSubmittedFrames(VideoAudioData* sink);
bool VideoAudioDataIsDetached(const VideoAudioData* sink);
uint32_t VideoAudioDataFreeFrames(const VideoAudioData* sink);
// Whole frames only; returns the frames taken.
uint32_t VideoAudioDataWrite(VideoAudioData* sink, const float* samples, uint32_t frames);
// The source lets go of the sink (it is destroyed or stops): its channel and unit end, the video side
// frees it later.
void VideoAudioDataDetach(VideoAudioData* sink);
