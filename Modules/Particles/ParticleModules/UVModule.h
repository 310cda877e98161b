#pragma once
// The texture sheet animation module.
#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/Objects/Core/PPtr.h"

class ParticleStorage;

// One entry of the texture sheet's sprite list (a sprite reference, none when 0).
struct UVModuleSprite
{
    ORVIX_DECLARE_SERIALIZE(SpriteData)
    int32_t spriteInstanceID = 0;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        PPtr<Object> sprite(spriteInstanceID);
        transfer.Transfer(sprite, "sprite");
        spriteInstanceID = sprite.GetInstanceID();
    }
};

// One frame of sprite mode as the vertex writers read it: the sprite's rectangle in its texture, its pivot
// offset and its size relative to the first sprite's width.
struct SheetSpriteFrame
{
    float uMin, vMin, uMax, vMax;
    float pivotX, pivotY;
    float sizeFactorX, sizeFactorY;
};

class UVModule : public ParticleSystemModule
{
public:
    PARTICLE_MODULE_RECORD(UVModule)
    UVModule();
    MinMaxCurve frameOverTime, startFrame;
    dynamic_array<UVModuleSprite> sprites;
    // Run-time: the frames of the usable sprites, rebuilt at each camera set-up in sprite mode, and whether
    // the first sprite's texture was put on the renderer's property sheet.
    dynamic_array<SheetSpriteFrame> spriteFrames;
    bool spriteTextureSet = false;
    int32_t mode = 0; // 0 grid, 1 sprites
    int32_t tilesX = 1, tilesY = 1;
    int32_t animationType = 0; // 0 the whole sheet, 1 one row
    int32_t rowIndex = 0;
    float cycles = 1.0f;
    int32_t uvChannelMask = -1;
    float flipU = 0.0f, flipV = 0.0f;
    bool randomRow = true;
};

void UVModuleResetToDefaults(UVModule& uv);
void UVModuleCheckConsistency(UVModule& uv);
// Each particle's place in the frame sequence, in [0, 1), for particles [0, count).
void UVModuleSheetPositions(const UVModule& uv, const ParticleStorage& particles, float* positions, uint32_t count);
// "_MainTex", resolved when the program starts: the sprite texture's slot on the renderer's property sheet.
ShaderPropertyName UVModuleSpriteTextureName();
