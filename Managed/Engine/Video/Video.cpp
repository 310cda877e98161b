/*
 * Implements the video player's event subscriptions and the static notifications the engine
 * raises, and describes the class to the managed runtime. Adding or removing a handler goes
 * through one compare-and-exchange loop on the event's field. A notification checks its source,
 * takes the handler from that player's field and invokes it with the arguments it was given. The
 * description at the end makes the methods findable by name, so a notification has to be both
 * defined and listed there.
 */
#include "Managed/Engine/Video/Video.h"

namespace OrvixEngine::Video
{
namespace
{
// Together with the class name, these two strings are the key under which the engine and the tests
// look up the notifications.
const char kVideoModule[] = "OrvixEngine.VideoModule.dll";
const char kVideoNamespace[] = "OrvixEngine.Video";

// Lock-free: a subscriber added from another thread while the engine raises the event is never lost; the
// combined value must still be of the event's type.
template<class D, class Change>
void ExchangeHandler(Ref<D>& field, Change change)
{
    // Views the reference as a bare pointer so that the atomic built-ins can work on it; this
    // depends on Ref being exactly one pointer in size and layout.
    D** slot = reinterpret_cast<D**>(&field);
    D* current = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    for (;;)
    {
        // Computed anew on each attempt from the latest value, so the change may run more than
        // once and must have no other effect. If A and B are added at once and A wins, B's attempt
        // fails, reads A and stores A followed by B.
        Ref<D> next = mr::Cast<D>(change(Ref<System::Delegate>(current)));
        // On failure the built-in writes the value it found into current, so the loop needs no
        // fresh load. Removing the last subscriber stores null, which the notifications treat as
        // nobody listening.
        if (__atomic_compare_exchange_n(slot, &current, next.Get(), false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return;
    }
}

// Turns a null player into a managed exception that scripts can catch, before any field of it is
// touched.
VideoPlayer& Source(const Ref<VideoPlayer>& source)
{
    if (!source)
        mr::ThrowNullReference();
    return *source.Get();
}
} // namespace

void VideoPlayer::add_prepareCompleted(Ref<VideoEventHandler> value)
{
    // Capturing by reference is fine here because the exchange finishes before this method
    // returns. Combine appends, so adding a handler twice makes it run twice.
    ExchangeHandler(prepareCompleted, [&](Ref<System::Delegate> current) { return System::Delegate::Combine(current, value); });
}
void VideoPlayer::remove_prepareCompleted(Ref<VideoEventHandler> value)
{
    // Drops the last matching entry only; a handler that was never added leaves the list as it
    // was.
    ExchangeHandler(prepareCompleted, [&](Ref<System::Delegate> current) { return System::Delegate::Remove(current, value); });
}
void VideoPlayer::add_loopPointReached(Ref<VideoEventHandler> value)
{
    ExchangeHandler(loopPointReached, [&](Ref<System::Delegate> current) { return System::Delegate::Combine(current, value); });
}
void VideoPlayer::remove_loopPointReached(Ref<VideoEventHandler> value)
{
    ExchangeHandler(loopPointReached, [&](Ref<System::Delegate> current) { return System::Delegate::Remove(current, value); });
}

// Each reads its field once: the subscribers at the start of the call are the ones that run.
void VideoPlayer::InvokePrepareCompletedCallback_Internal(Ref<VideoPlayer> source)
{
    // The local reference holds the handler for the whole call, so a subscriber that removes
    // itself while running does not disturb the others in this round.
    if (Ref<VideoEventHandler> handler = Source(source).prepareCompleted)
        handler->Invoke(source);
}
void VideoPlayer::InvokeLoopPointReachedCallback_Internal(Ref<VideoPlayer> source)
{
    if (Ref<VideoEventHandler> handler = Source(source).loopPointReached)
        handler->Invoke(source);
}
void VideoPlayer::InvokeStartedCallback_Internal(Ref<VideoPlayer> source)
{
    if (Ref<VideoEventHandler> handler = Source(source).started)
        handler->Invoke(source);
}
void VideoPlayer::InvokeFrameDroppedCallback_Internal(Ref<VideoPlayer> source)
{
    if (Ref<VideoEventHandler> handler = Source(source).frameDropped)
        handler->Invoke(source);
}
void VideoPlayer::InvokeFrameReadyCallback_Internal(Ref<VideoPlayer> source, int64_t frameIdx)
{
    if (Ref<VideoFrameReadyHandler> handler = Source(source).frameReady)
        handler->Invoke(source, frameIdx);
}
void VideoPlayer::InvokeSeekCompletedCallback_Internal(Ref<VideoPlayer> source)
{
    if (Ref<VideoEventHandler> handler = Source(source).seekCompleted)
        handler->Invoke(source);
}
void VideoPlayer::InvokeClockResyncOccurredCallback_Internal(Ref<VideoPlayer> source, double seconds)
{
    if (Ref<VideoTimeHandler> handler = Source(source).clockResyncOccurred)
        handler->Invoke(source, seconds);
}
void VideoPlayer::InvokeErrorReceivedCallback_Internal(Ref<VideoPlayer> source, Ref<String> errorStr)
{
    // Only the source is checked; the text is handed on as it came, null included.
    if (Ref<VideoErrorHandler> handler = Source(source).errorReceived)
        handler->Invoke(source, errorStr);
}

// Only what is listed here can be found by name at run time. The event fields are public in C++
// but private to managed code, which subscribes through the listed add and remove methods.
MR_DESCRIBE(VideoPlayer, kVideoModule, kVideoNamespace)
{
    MR_CTOR();
    MR_FIELD(prepareCompleted, mr::kFieldPrivate);
    MR_FIELD(loopPointReached, mr::kFieldPrivate);
    MR_FIELD(started, mr::kFieldPrivate);
    MR_FIELD(frameDropped, mr::kFieldPrivate);
    MR_FIELD(frameReady, mr::kFieldPrivate);
    MR_FIELD(seekCompleted, mr::kFieldPrivate);
    MR_FIELD(clockResyncOccurred, mr::kFieldPrivate);
    MR_FIELD(errorReceived, mr::kFieldPrivate);
    MR_METHOD(set_url);
    MR_METHOD(set_targetTexture);
    MR_METHOD(get_texture);
    MR_METHOD(Prepare);
    MR_METHOD(Stop);
    // The flags have to say static, since the function takes the player as an argument and not as
    // its object.
    MR_METHOD(INTERNAL_CALL_Prepare, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(INTERNAL_CALL_Stop, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(add_prepareCompleted);
    MR_METHOD(remove_prepareCompleted);
    MR_METHOD(add_loopPointReached);
    MR_METHOD(remove_loopPointReached);
    MR_METHOD(InvokePrepareCompletedCallback_Internal, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(InvokeLoopPointReachedCallback_Internal, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(InvokeStartedCallback_Internal, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(InvokeFrameDroppedCallback_Internal, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(InvokeFrameReadyCallback_Internal, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(InvokeSeekCompletedCallback_Internal, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(InvokeClockResyncOccurredCallback_Internal, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(InvokeErrorReceivedCallback_Internal, mr::kMethodPrivate | mr::kMethodStatic);
}
// The four handler types have the same body because their parameters come from the DelegateOf
// signature in the header.
MR_DESCRIBE_NESTED(VideoPlayer::VideoEventHandler, VideoPlayer)
{
    DescribeInvoke(b);
}
MR_DESCRIBE_NESTED(VideoPlayer::VideoErrorHandler, VideoPlayer)
{
    DescribeInvoke(b);
}
MR_DESCRIBE_NESTED(VideoPlayer::VideoFrameReadyHandler, VideoPlayer)
{
    DescribeInvoke(b);
}
MR_DESCRIBE_NESTED(VideoPlayer::VideoTimeHandler, VideoPlayer)
{
    DescribeInvoke(b);
}
} // namespace OrvixEngine::Video
