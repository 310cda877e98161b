/*
 * Takes render textures from the temporary pool and copies the active target into them for later
 * passes to sample. There are two routes. While a camera collects passes, CameraGrabTextureAdd
 * reserves a texture without copying, and GrabPassBindGrabbed later copies and publishes it;
 * without a map, GrabPassGrab does all of this at once. Both get their texture from
 * GrabPassGetTexture, which records it in one process-wide state. GrabPassReleaseAll has to run
 * after each rendering, or named grabs would keep returning the old copy.
 */
#include "Runtime/Shaders/GrabPass.h"

#include <utility>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/RenderTexturePool.h"

namespace
{
constexpr int32_t kFilterBilinear = 1;

// Holds instance ids instead of pointers, so a texture destroyed in the meantime resolves to null
// and is not left dangling.
struct GrabState
{
    int32_t unnamed = 0; // instance id of the last unnamed grab texture
    dynamic_array<std::pair<ShaderPropertyName, int32_t>> named{kMemDynamicArray};
};
GrabState& State()
{
    // Allocated once and not deleted, so no destructor runs at exit while other shut-down code may
    // still call in here.
    static GrabState* state = new GrabState;
    return *state;
}

RenderTexture* Resolve(int32_t instanceID) { return instanceID ? dynamic_object_cast<RenderTexture>(PPtrGetObject(instanceID)) : nullptr; }

bool CurrentCameraRect(RectInt& rect)
{
    const RenderTextureCameraOps* ops = GetRenderTextureCameraOps();
    return ops && ops->currentCameraViewport && ops->currentCameraViewport(nullptr, true, 0, 0, rect);
}

// What a grab copies: the whole active render texture, or the camera's pixels on the screen.
RectInt SourceRect(const RenderTextureDesc& desc)
{
    // The description's size is the starting value, used when no render texture is active and no
    // camera viewport can be asked for.
    RectInt rect = {0, 0, desc.width, desc.height};
    if (RenderTexture* active = RenderTextureGetActive(0))
        rect = {0, 0, active->GetWidth(), active->GetHeight()};
    else
        CurrentCameraRect(rect);
    return rect;
}

void SetGrabProperty(const RenderTexture& texture, ShaderPropertyName name, ShaderPropertySheet& sheet)
{
    texture.SetProperty(name, sheet);
    // Scale 1 and offset 0 make a shader that applies the texture's scale and offset sample the
    // whole copy.
    sheet.SetTextureScaleOffset(MakeTextureNameRecord(name), Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f));
}

// The pass context's global sheet belongs to whoever applies the pass; grab passes publish into it.
ShaderPropertySheet* ContextSheet(ShaderPassContext& context)
{
    return context.globalProperties ? const_cast<ShaderPropertySheet*>(context.globalProperties) : &GetGlobalShaderProperties();
}
} // namespace

ShaderPropertyName GetGrabTextureName()
{
    static const ShaderPropertyName name = [] {
        ShaderPropertyName id = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(id, "_GrabTexture");
        return id;
    }();
    return name;
}

void CameraGrabMapClear(CameraGrabMap& map)
{
    // The map owns its records but not the render textures they name; those go back to the pool
    // through GrabPassReleaseAll.
    for (auto& entry : map)
        delete entry.second;
    map.clear();
}

RenderTextureDesc GrabPassDescribeTarget()
{
    RenderTextureDesc desc;
    RectInt rect;
    if (RenderTexture* active = RenderTextureGetActive(0))
    {
        desc.width = active->GetWidth();
        desc.height = active->GetHeight();
        desc.colorFormat = active->GetColorFormat();
        // Only the sRGB bit follows the active target; the other flags stay as a new description
        // has them.
        desc.flags = (desc.flags & ~kRTFlagSRGB) | (active->GetFlags() & kRTFlagSRGB);
        desc.dimension = kTexDim2D;
    }
    else if (CurrentCameraRect(rect))
    {
        desc.width = rect.width;
        desc.height = rect.height;
        desc.colorFormat = GetDefaultRenderTextureFormat();
    }
    // A copy is read as it was drawn.
    desc.flags &= ~kRTFlagFlipOrientation;
    return desc;
}

RenderTexture* GrabPassGetTexture(ShaderPropertyName name, bool unnamed, bool grabNow, bool& existed)
{
    existed = false;
    TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr();
    if (pool == nullptr)
        return nullptr;
    GrabState& state = State();
    RenderTextureDesc desc = GrabPassDescribeTarget();
    const RectInt source = SourceRect(desc);
    RenderTexture* texture = nullptr;
    if (unnamed)
    {
        // The previous unnamed texture goes back before a new one is asked for, so at most one is
        // held at a time.
        if (RenderTexture* previous = Resolve(state.unnamed))
            pool->Release(previous);
        // Zeroed before the request: if Get fails, no id of an already released texture remains to
        // be released again.
        state.unnamed = 0;
        texture = pool->Get(desc);
        if (texture == nullptr)
            return nullptr;
        state.unnamed = texture->GetInstanceID();
    }
    else
    {
        // A hit returns before the copy below, even with grabNow set, which is what makes a named
        // grab copy once. An id that no longer resolves is passed over, and a new entry is
        // appended for the same name.
        for (const auto& entry : state.named)
            if (entry.first == name)
                if (RenderTexture* found = Resolve(entry.second))
                {
                    existed = true;
                    return found;
                }
        texture = pool->Get(desc);
        if (texture == nullptr)
            return nullptr;
        state.named.push_back(std::make_pair(name, texture->GetInstanceID()));
    }
    texture->SetName("GrabPass Temp");
    texture->Create();
    if (grabNow)
        texture->CopyActiveTarget(source.x, source.y, source.width, source.height);
    texture->SetFilterMode(kFilterBilinear);
    return texture;
}

bool CameraGrabTextureAdd(CameraGrabMap& map, const RoziroVerPass& pass)
{
    const bool unnamed = pass.grabTextureName == kShaderPropertyNameUnset;
    const ShaderPropertyName name = unnamed ? GetGrabTextureName() : pass.grabTextureName;
    // Unnamed passes all map to the default name, so they share one entry of the map.
    if (map.count(name))
        return true;
    bool existed = false;
    // Only reserves the texture; the copy waits until GrabPassBindGrabbed applies the pass.
    RenderTexture* texture = GrabPassGetTexture(name, unnamed, false, existed);
    if (texture == nullptr || texture->GetTextureID() == 0)
        return false;
    GrabPassTexture* entry = new GrabPassTexture;
    entry->renderTexture = texture->GetInstanceID();
    entry->texture = texture->GetTextureID();
    entry->desc = texture->GetDesc();
    RectInt rect = SourceRect(entry->desc);
    texture->ClampRect(rect.x, rect.y, rect.width, rect.height);
    entry->rect = rect;
    // A named texture found from earlier in this rendering starts as grabbed, so binding it does
    // not copy over it.
    entry->flags = (unnamed ? kGrabPassUnnamed : 0u) | (existed ? kGrabPassGrabbed : 0u);
    SetGrabProperty(*texture, name, entry->properties);
    map[name] = entry;
    SetGrabProperty(*texture, name, GetGlobalShaderProperties());
    return true;
}

void GrabPassBindGrabbed(ShaderPropertyName name, ShaderPassContext& context, CameraGrabMap& map)
{
    if (name == kShaderPropertyNameUnset)
        name = GetGrabTextureName();
    auto found = map.find(name);
    if (found == map.end())
        return;
    GrabPassTexture& entry = *found->second;
    // Unnamed grabs copy at every application, named ones once.
    if ((entry.flags & (kGrabPassUnnamed | kGrabPassGrabbed)) != kGrabPassGrabbed)
    {
        if (RenderTexture* texture = Resolve(entry.renderTexture))
            texture->CopyActiveTarget(entry.rect.x, entry.rect.y, entry.rect.width, entry.rect.height);
        // An unnamed entry goes from 1 to 3, which still differs from 2, so it copies again next
        // time; a named one goes from 0 to 2 and is skipped from then on.
        entry.flags |= kGrabPassGrabbed;
    }
    ContextSheet(context)->CopyTextureFrom(entry.properties, name);
}

void GrabPassGrab(ShaderPropertyName name, ShaderPassContext& context)
{
    int32_t width = 0, height = 0;
    const RenderTextureCameraOps* ops = GetRenderTextureCameraOps();
    // The size itself is not used; the call only tells whether there is a current camera to grab
    // from.
    if (!ops || !ops->currentCameraPixelSize || !ops->currentCameraPixelSize(width, height))
        return;
    const bool unnamed = name == kShaderPropertyNameUnset;
    if (unnamed)
        name = GetGrabTextureName();
    bool existed = false;
    if (RenderTexture* texture = GrabPassGetTexture(name, unnamed, true, existed))
        SetGrabProperty(*texture, name, *ContextSheet(context));
}

void GrabPassReleaseAll()
{
    GrabState& state = State();
    TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr();
    if (pool)
    {
        if (RenderTexture* texture = Resolve(state.unnamed))
            pool->Release(texture);
        for (const auto& entry : state.named)
            if (RenderTexture* texture = Resolve(entry.second))
                pool->Release(texture);
    }
    // Forgetting the ids makes the next rendering's named grabs take new textures and copy again.
    state.unnamed = 0;
    state.named.clear();
}

void GrabPassForget()
{
    GrabState& state = State();
    state.unnamed = 0;
    state.named.clear();
}
