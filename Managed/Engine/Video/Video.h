/*
 * Declares the script-side video player, whose properties and commands go straight to the engine
 * while its events live in fields on the managed object. Script calls travel down through the
 * bound methods; notifications come up through the static Invoke methods, which pick the player's
 * field and run its handler.
 */
#pragma once
// The managed face of the video player component: its source URL and target, prepare and stop, and its
// notifications as events. The engine raises each notification through a static method found by name,
// which forwards it to the event of the player concerned.
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Textures/Textures.h"

namespace OrvixEngine::Video
{
using mr::Ref;
using System::String;

class VideoPlayer : public Behaviour
{
    MR_CLASS(VideoPlayer, Behaviour)
    class VideoEventHandler : public mr::DelegateOf<VideoEventHandler, void, Ref<VideoPlayer>>
    {
        MR_CLASS(VideoEventHandler, System::MulticastDelegate)
    };
    // Has its own type because it carries a message as well; the plain handler type passes only
    // the player.
    class VideoErrorHandler : public mr::DelegateOf<VideoErrorHandler, void, Ref<VideoPlayer>, Ref<String>>
    {
        MR_CLASS(VideoErrorHandler, System::MulticastDelegate)
    };
    // The frame index is 64 bits wide on the whole way from the engine to the subscriber.
    class VideoFrameReadyHandler : public mr::DelegateOf<VideoFrameReadyHandler, void, Ref<VideoPlayer>, int64_t>
    {
        MR_CLASS(VideoFrameReadyHandler, System::MulticastDelegate)
    };
    class VideoTimeHandler : public mr::DelegateOf<VideoTimeHandler, void, Ref<VideoPlayer>, double>
    {
        MR_CLASS(VideoTimeHandler, System::MulticastDelegate)
    };

    // Null while nobody is subscribed. This field and the next have add and remove methods that
    // are safe against concurrent changes; the remaining events are plain fields here.
    Ref<VideoEventHandler> prepareCompleted;
    Ref<VideoEventHandler> loopPointReached;
    Ref<VideoEventHandler> started;
    Ref<VideoEventHandler> frameDropped;
    Ref<VideoFrameReadyHandler> frameReady;
    Ref<VideoEventHandler> seekCompleted;
    Ref<VideoTimeHandler> clockResyncOccurred;
    Ref<VideoErrorHandler> errorReceived;

    void set_url(Ref<String> value) { MR_INTERNAL_CALL(set_url, this, value); }
    void set_targetTexture(Ref<RenderTexture> value) { MR_INTERNAL_CALL(set_targetTexture, this, value); }
    Ref<Texture> get_texture() { MR_INTERNAL_CALL(get_texture, this); }
    // Goes through a static form that takes the player as an argument, because that is the name
    // the engine binds.
    void Prepare() { INTERNAL_CALL_Prepare(this); }
    void Stop() { INTERNAL_CALL_Stop(this); }
    static void INTERNAL_CALL_Prepare(Ref<VideoPlayer> self) { MR_INTERNAL_CALL(INTERNAL_CALL_Prepare, self); }
    static void INTERNAL_CALL_Stop(Ref<VideoPlayer> self) { MR_INTERNAL_CALL(INTERNAL_CALL_Stop, self); }

    void add_prepareCompleted(Ref<VideoEventHandler> value);
    void remove_prepareCompleted(Ref<VideoEventHandler> value);
    void add_loopPointReached(Ref<VideoEventHandler> value);
    void remove_loopPointReached(Ref<VideoEventHandler> value);

    // Static with the player passed in: a null player raises a null reference exception, and a
    // player without subscribers does nothing.
    static void InvokePrepareCompletedCallback_Internal(Ref<VideoPlayer> source);
    static void InvokeLoopPointReachedCallback_Internal(Ref<VideoPlayer> source);
    static void InvokeStartedCallback_Internal(Ref<VideoPlayer> source);
    static void InvokeFrameDroppedCallback_Internal(Ref<VideoPlayer> source);
    static void InvokeFrameReadyCallback_Internal(Ref<VideoPlayer> source, int64_t frameIdx);
    static void InvokeSeekCompletedCallback_Internal(Ref<VideoPlayer> source);
    static void InvokeClockResyncOccurredCallback_Internal(Ref<VideoPlayer> source, double seconds);
    static void InvokeErrorReceivedCallback_Internal(Ref<VideoPlayer> source, Ref<String> errorStr);
};
} // namespace OrvixEngine::Video
