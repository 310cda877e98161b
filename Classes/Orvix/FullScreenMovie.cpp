#include "Classes/Orvix/FullScreenMovie.h"

#include "Host/Platform/Bundle.h"

namespace
{
FullScreenMovie* s_Current[2] = {};
}

FullScreenMovie* CurrentFullScreenMovie(FullScreenMovieKind kind) { return s_Current[kind]; }

void ClearCurrentFullScreenMovie(FullScreenMovieKind kind) { s_Current[kind] = nullptr; }

bool FullScreenVideoIsPlaying() { return s_Current[kFullScreenMovieMediaPlayer] != nullptr || s_Current[kFullScreenMovieAVKit] != nullptr; }

void FullScreenVideoTryResume()
{
    if (FullScreenMovie* movie = s_Current[kFullScreenMovieAVKit])
        movie->TryResume();
}

bool AVKitVideoPlaybackIsSupported()
{
    static const bool s_Supported = host::Bundle::WithPath("/System/Library/Frameworks/AVKit.framework") != nullptr;
    return s_Supported;
}
