#pragma once
// Particle effects as the build writes them: one scene object with a particle system and its renderer,
// filled from a description and stored by the components' own transfers. A module stores what its
// transfer stores (its "enabled" until the modules store their values); the values set here are the ones
// the particle core reads.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Modules/Particles/MinMaxCurve.h"
#include "Modules/Particles/MinMaxGradient.h"
#include "Modules/Particles/ParticleModules.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemGeometry.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"

class GameObject;
class Material;
class Mesh;
class ObjectFileWriter;
class Transform;

struct ParticleRendererDescription
{
    uint16_t renderMode = kParticleRenderBillboard;
    int32_t alignment = kParticleAlignView;
    uint16_t sortMode = 0;
    float sortingFudge = 0.0f;
    float minParticleSize = 0.0f, maxParticleSize = 0.5f;
    float cameraVelocityScale = 0.0f, velocityScale = 0.0f, lengthScale = 2.0f;
    float normalDirection = 1.0f;
    Vector3f pivot = Vector3f(0, 0, 0);
    // The particles' material, then the trails'.
    std::vector<Material*> materials;
    // Mesh mode: up to four meshes.
    std::vector<Mesh*> meshes;
    // Empty: the default streams. Else the stream ids in vertex order, and the renderer uses them.
    std::vector<uint8_t> streams;
    int32_t sortingLayerID = 0;
    int16_t sortingLayer = 0, sortingOrder = 0;
    int32_t maskInteraction = 0;
};

struct ParticleEffectDescription
{
    ParticleEffectDescription();

    std::string name;
    Vector3f position = Vector3f(0, 0, 0);
    Quaternionf rotation = Quaternionf(0, 0, 0, 1);
    // Stored as given; a build keeps its seed fixed so that its files do not change from run to run.
    ParticleSystemMainSettings main;
    // The modules switched on, by class name, in module-list order ("InitialModule", "ShapeModule",
    // "EmissionModule", ...); every other module stays off.
    std::vector<std::string> modules;

    struct
    {
        MinMaxCurve lifetime, speed, size, rotation, gravity;
        MinMaxGradient color;
    } start;
    struct
    {
        MinMaxCurve rateOverTime, rateOverDistance;
        std::vector<ParticleBurst> bursts;
    } emission;
    bool alignToDirection = false;
    MinMaxGradient colorOverLifetime;
    int32_t sheetTilesX = 1, sheetTilesY = 1;
    int32_t inheritVelocityMode = 0;
    MinMaxCurve inheritVelocity;
    int32_t collisionQuality = 0;
    struct
    {
        MinMaxCurve lifetime, widthOverTrail;
        MinMaxGradient colorOverLifetime, colorOverTrail;
        int32_t textureMode = 0;
        bool worldSpace = false, sizeAffectsWidth = true, inheritParticleColor = true, generateLightingData = false;
    } trail;

    ParticleRendererDescription renderer;
    // Module values beyond the fields above, set last.
    std::function<void(ParticleSystemModuleSet& modules)> configure;
};

// Writes the game object, its transform, the particle system and its renderer at firstIdentifier on
// (under `parent` when given); the number of objects written, 0 with the reason logged when the
// description is refused or an object cannot be made.
int32_t AddParticleEffect(ObjectFileWriter& file, int64_t firstIdentifier, const ParticleEffectDescription& effect, Transform* parent = nullptr,
    GameObject** made = nullptr);
