#pragma once
// Blits (one screen-filling quad per pass of a material, reading the source as _MainTex) and a camera's
// chain of image effects, each writing into a pooled "ImageEffects Temp" texture, the last into the
// camera's destination. Main thread.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"

class Component;
class Material;
class RenderTexture;
class Shader;
class ShaderPropertySheet;
class SharedMaterialData;
class Texture;
struct ShaderPassContext;

enum BlitFlags : uint32_t
{
    kBlitSetRenderTarget = 1, // bind the destination
    kBlitSetMainTexture = 2,  // the source goes to _MainTex with its scale and offset
    kBlitKeepViewport = 4,    // the binding keeps the caller's viewport
};

// Null destination: the back buffer. A null source grabs the bound target into the destination.
void GraphicsBlit(ShaderPassContext& context, Texture* source, RenderTexture* destination, int32_t depthSlice, const Vector2f& scale,
    const Vector2f& offset, bool keepViewport);
// pass -1 draws every pass; cubeFace -1 none.
void GraphicsBlitWithMaterial(ShaderPassContext& context, Texture* source, RenderTexture* destination, int32_t depthSlice, Material& material,
    int32_t pass, uint32_t flags, int32_t cubeFace, const Vector2f& scale, const Vector2f& offset);
// The core: flags in the low 32 bits, the cube face in the upper 32 (as a signed value).
void GraphicsBlitPasses(ShaderPassContext& context, Texture* source, RenderTexture* destination, int32_t depthSlice, SharedMaterialData& data,
    const char* materialName, Shader* shader, int32_t pass, uint64_t flagsAndFace, const Vector2f& scale, const Vector2f& offset);
// The source as a blit reads it through _MainTex: the identifier and size of the device data it samples,
// its texel size, and its own dimension, bind value and HDR decoding, so an array, volume or VR eye texture
// and an encoded HDR texture read as what they are.
void BlitBindSource(ShaderPropertySheet& sheet, const Texture& source);

// Texture property names of the blits and lens flares. They are made at start-up, ahead of the lighting
// code's own, in this order; a later start makes them again in its new registry. Code that runs without a
// start-up gets them on first use.
struct RenderPropertyNames
{
    ShaderPropertyName flareTexture;
    ShaderPropertyName mainTex, mainTexST, mainTexTexelSize, mainTexHDR;
    // The per-eye scale and offset of the camera depth and depth-normals textures, this frame's and last.
    ShaderPropertyName eyeScaleOffsets[4];
};
const RenderPropertyNames& GetRenderPropertyNames();

// 0 "Hidden/BlitCopy", 1 "Hidden/VR/BlitTexArraySlice", 2 "Hidden/BlitCopyDepth"; made on first use.
Material* GetBlitMaterial(int32_t index);
// The cache forgets its materials; the module's shut-down hook.
void ForgetBlitMaterials(void* = nullptr);

// One effect: the callback renders source into destination on behalf of the target component.
typedef void (*ImageFilterCallback)(Component* target, RenderTexture* source, RenderTexture* destination);
struct ImageFilterEntry
{
    Component* target = nullptr;
    ImageFilterCallback callback = nullptr;
    bool transformsToLDR = false;
    bool opaque = false; // runs after the opaque geometry instead of at the end
};
typedef dynamic_array<ImageFilterEntry> ImageFilterList;
struct ImageFilters
{
    ImageFilterList opaque{kMemCamera};
    ImageFilterList final{kMemCamera};
    bool Empty() const { return opaque.empty() && final.empty(); }
};

// Effects run in their targets' component order, equal indices in order of addition.
void ImageFiltersAdd(ImageFilters& filters, const ImageFilterEntry& entry);
void ImageFiltersRemove(ImageFilters& filters, Component* target, ImageFilterCallback callback);
// The chain from source to destination (null: the back buffer).
void ImageFiltersRun(ShaderPassContext& context, RenderTexture* source, RenderTexture* destination, const ImageFilterList& list);

// Temporaries of the chain: like a texture (no depth, one sample) or of the current camera's size.
RenderTexture* GetImageEffectTempLike(const RenderTexture& like, bool hdr);
RenderTexture* GetImageEffectTempDefault(bool hdr);
