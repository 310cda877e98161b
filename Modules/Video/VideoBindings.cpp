// The internal calls of the managed video player. The native player is the managed self's cached
// object; a null self or a destroyed player raises NullReferenceException with an empty message.
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Modules/Video/VideoPlayer.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
void VideoPlayer_set_url(ScriptingObjectPtr self, ScriptingStringPtr url)
{
    VideoPlayer& player = NativeSelf<VideoPlayer>(self);
    // Converted after the self lookup, so a null self raises before the string is touched.
    player.SetUrl(ScriptingStringToCore(url));
}

void VideoPlayer_set_targetTexture(ScriptingObjectPtr self, ScriptingObjectPtr texture)
{
    VideoPlayer& player = NativeSelf<VideoPlayer>(self);
    // Unlike the self, the texture may be null: the null is passed on to the player instead of
    // raising.
    player.SetTargetTexture(NativeOrNull<RenderTexture>(texture));
}

ScriptingObjectPtr VideoPlayer_get_texture(ScriptingObjectPtr self)
{
    Texture* texture = NativeSelf<VideoPlayer>(self).GetTexture();
    // A player without a texture gives managed code null; the wrapper lookup is not called for it.
    return texture != nullptr ? ScriptingObjectForNative(texture) : nullptr;
}

// These two do nothing beyond the self lookup and the call, so a destroyed player raises before
// either runs.
void VideoPlayer_INTERNAL_CALL_Prepare(ScriptingObjectPtr self) { NativeSelf<VideoPlayer>(self).Prepare(); }
void VideoPlayer_INTERNAL_CALL_Stop(ScriptingObjectPtr self) { NativeSelf<VideoPlayer>(self).Stop(); }

void RegisterVideoBindings()
{
    // Each string has to match the managed type and method name exactly. Static storage keeps the
    // table valid should the registry hold on to pointers into it.
    static const InternalCallEntry kVideoCalls[] = {
        ORVIX_ICALL("OrvixEngine.Video.VideoPlayer::set_url", VideoPlayer_set_url),
        ORVIX_ICALL("OrvixEngine.Video.VideoPlayer::set_targetTexture", VideoPlayer_set_targetTexture),
        ORVIX_ICALL("OrvixEngine.Video.VideoPlayer::get_texture", VideoPlayer_get_texture),
        ORVIX_ICALL("OrvixEngine.Video.VideoPlayer::INTERNAL_CALL_Prepare", VideoPlayer_INTERNAL_CALL_Prepare),
        ORVIX_ICALL("OrvixEngine.Video.VideoPlayer::INTERNAL_CALL_Stop", VideoPlayer_INTERNAL_CALL_Stop),
    };
    RegisterInternalCallTable(kVideoCalls);
}
// The function has internal linkage and no other caller, so without this line the table would not
// be registered.
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterVideoBindings)
} // namespace
