#pragma once
// Grab passes draw nothing: they copy what has been rendered so far into a temporary render texture that
// later passes sample. An unnamed grab binds "_GrabTexture" and copies at every application; a named one
// copies once per camera rendering and is shared by every object that names it. The textures go back to
// the temporary pool when the camera's rendering ends. Main thread only.
#include <map>

#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Textures/RenderTexture.h"

struct RoziroVerPass;
struct ShaderPassContext;

enum GrabPassFlags : uint32_t
{
    kGrabPassUnnamed = 1,
    kGrabPassGrabbed = 2,
};

// One grab texture of a camera's rendering, as the forward loop collects them.
struct GrabPassTexture
{
    ShaderPropertySheet properties;
    int32_t renderTexture = 0; // instance id
    TextureID texture = 0;
    RenderTextureDesc desc;
    RectInt rect = {};
    uint32_t flags = 0;
};
// Owned by a camera's render loop; CameraGrabMapClear frees its records.
typedef std::map<ShaderPropertyName, GrabPassTexture*> CameraGrabMap;
void CameraGrabMapClear(CameraGrabMap& map);

ShaderPropertyName GetGrabTextureName();

// A description for a copy of the current target: the active render texture's size and format, else the
// current camera's pixel size.
RenderTextureDesc GrabPassDescribeTarget();
// The grab texture of a name (unnamed: a fresh one each call, the previous one released); existed is set
// when a named texture was already grabbed in this rendering. Null without a temporary pool.
RenderTexture* GrabPassGetTexture(ShaderPropertyName name, bool unnamed, bool grabNow, bool& existed);
// While the forward loop collects passes: true when the grab pass has a texture for this camera.
bool CameraGrabTextureAdd(CameraGrabMap& map, const RoziroVerPass& pass);
// Applying a grab pass: without a camera grab map, and with one.
void GrabPassGrab(ShaderPropertyName name, ShaderPassContext& context);
void GrabPassBindGrabbed(ShaderPropertyName name, ShaderPassContext& context, CameraGrabMap& map);
// A camera's rendering ended: every grab texture goes back to the pool.
void GrabPassReleaseAll();
// Engine shut-down: the pool is torn down by its owner, so the references are only dropped.
void GrabPassForget();
