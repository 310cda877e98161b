#pragma once
// Full-screen movies shown over the paused engine. Each kind has one process-wide slot for its current
// movie; nothing in the system starts one, so the slots are only read and emptied, and the application
// controller's queries answer from them.
class FullScreenMovie
{
public:
    virtual ~FullScreenMovie() = default;
    virtual void TryResume() {}
};

enum FullScreenMovieKind
{
    kFullScreenMovieMediaPlayer = 0,
    kFullScreenMovieAVKit = 1,
};

FullScreenMovie* CurrentFullScreenMovie(FullScreenMovieKind kind);
void ClearCurrentFullScreenMovie(FullScreenMovieKind kind);
bool FullScreenVideoIsPlaying();
// With a current AVKit movie, resumes it when it is not playing.
void FullScreenVideoTryResume();
// The player view controller's framework is present (never on this host).
bool AVKitVideoPlaybackIsSupported();
