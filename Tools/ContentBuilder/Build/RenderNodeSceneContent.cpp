#include "Tools/ContentBuilder/Build/RenderNodeSceneContent.h"

#include <cstring>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Meshes/LODGroup.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/ContentBuilder/Build/MeshContent.h"
#include "Tools/ContentBuilder/Build/ShaderContent.h"

namespace
{
Mesh* FindSharedMesh(const char* name)
{
    dynamic_array<Object*> meshes(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(Mesh), meshes, true);
    for (Object* object : meshes)
        if (strcmp(static_cast<Mesh*>(object)->GetName(), name) == 0)
            return static_cast<Mesh*>(object);
    return nullptr;
}

// A game object with a transform at position and scale (under parent when given); 2 objects.
GameObject* AddObject(ObjectFileWriter& level, int64_t& id, const char* name, Transform* parent, const Vector3f& position, const Vector3f& scale)
{
    GameObject* go = level.CreateObject<GameObject>(id++);
    Transform* transform = level.CreateObject<Transform>(id++);
    if (!go || !transform)
        return nullptr;
    go->SetName(name);
    go->AddComponentNoAwake(transform);
    go->Activate();
    transform->SetStagedValues(position, Quaternionf(0, 0, 0, 1), scale);
    if (parent)
    {
        transform->SetParentInternal(parent);
        parent->GetChildrenInternal().push_back(ImmediatePtr<Transform>(transform));
    }
    return go;
}

// A one-sided quad facing the camera, drawn with the named material; 2 objects.
MeshRenderer* AddQuad(ObjectFileWriter& level, int64_t& id, GameObject& go, Mesh& quad, const char* material)
{
    Material* m = FindBuiltMaterial(material);
    if (m == nullptr || AddMeshRenderer(level, id, go, quad) != 2)
        return nullptr;
    id += 2;
    MeshRenderer* renderer = go.QueryComponent<MeshRenderer>();
    renderer->SetMaterial(0, PPtr<Material>(m));
    // Nothing here casts shadows or is lit by probes: the picture is the nodes' own.
    renderer->GetRendererFlagsForWrite().castShadows = 0;
    renderer->GetRendererFlagsForWrite().lightProbeUsage = 0;
    renderer->GetRendererFlagsForWrite().reflectionProbeUsage = 0;
    return renderer;
}
} // namespace

int32_t AddRenderNodeScene(ObjectFileWriter& level, int64_t firstIdentifier)
{
    Mesh* quad = FindSharedMesh("SplatQuad");
    if (quad == nullptr)
        return 0;
    int64_t id = firstIdentifier;
    RenderSettings* settings = level.CreateObject<RenderSettings>(id++);
    LightmapSettings* lightmaps = level.CreateObject<LightmapSettings>(id++);
    if (!settings || !lightmaps)
        return 0;
    settings->Reset();
    lightmaps->Reset();
    lightmaps->GetGISettings().m_EnableRealtimeLightmaps = false;

    // The camera looks down +z at the quads from 6 units.
    GameObject* cameraObject = AddObject(level, id, "Main Camera", nullptr, Vector3f(0, 0, -6), Vector3f(1, 1, 1));
    Camera* camera = level.CreateObject<Camera>(id++);
    if (!cameraObject || !camera)
        return 0;
    cameraObject->SetTag(5);
    cameraObject->AddComponentNoAwake(camera);
    camera->SetClearFlags(kCameraClearSolidColor);
    camera->SetBackgroundColor(ColorRGBA(0.12f, 0.12f, 0.15f, 1.0f));
    camera->SetFieldOfView(60.0f);

    // Above: a quad and its mirror image (one negative scale). Both face the camera only while the mirrored
    // one draws with its winding turned round; otherwise back-face culling drops it.
    GameObject* plain = AddObject(level, id, "Plain", nullptr, Vector3f(-1.2f, 1.0f, 0), Vector3f(1.6f, 1.6f, 1));
    GameObject* mirrored = AddObject(level, id, "Mirrored", nullptr, Vector3f(1.2f, 1.0f, 0), Vector3f(-1.6f, 1.6f, 1));
    if (!plain || !mirrored || !AddQuad(level, id, *plain, *quad, "NodePlain") || !AddQuad(level, id, *mirrored, *quad, "NodeMirrored"))
        return 0;

    // Below: a group of two levels whose reference point lies inside the cross-fade band of its first
    // level at the camera's distance, so both levels draw, each keeping its share of the pixels.
    GameObject* group = AddObject(level, id, "Fading", nullptr, Vector3f(0, -1.2f, 0), Vector3f(1, 1, 1));
    if (!group)
        return 0;
    Transform* groupTransform = group->QueryComponent<Transform>();
    GameObject* fine = AddObject(level, id, "LOD0", groupTransform, Vector3f(0, 0, 0), Vector3f(2.0f, 1.6f, 1));
    GameObject* coarse = AddObject(level, id, "LOD1", groupTransform, Vector3f(0, 0, 0.05f), Vector3f(2.0f, 1.6f, 1));
    MeshRenderer* fineRenderer = fine ? AddQuad(level, id, *fine, *quad, "NodeFine") : nullptr;
    MeshRenderer* coarseRenderer = coarse ? AddQuad(level, id, *coarse, *quad, "NodeCoarse") : nullptr;
    LODGroup* lod = level.CreateObject<LODGroup>(id++);
    if (!fineRenderer || !coarseRenderer || !lod)
        return 0;
    dynamic_array<LODGroup::StoredLOD> lods(kMemTempAlloc);
    lods.resize(2);
    // Size 2.4 at about 6.1 units, with the quality level's bias of 2: level 0 (height 0.5) faded over its
    // band from height 1, about half-way through it.
    lods[0].screenRelativeHeight = 0.5f;
    lods[0].fadeTransitionWidth = 1.0f;
    lods[0].renderers.push_back({fineRenderer->GetInstanceID()});
    lods[1].screenRelativeHeight = 0.1f;
    lods[1].renderers.push_back({coarseRenderer->GetInstanceID()});
    lod->SetLODs(lods);
    lod->SetSize(2.4f);
    lod->SetFadeMode(kLODFadeModeCrossFade);
    group->AddComponentNoAwake(lod);
    return static_cast<int32_t>(id - firstIdentifier);
}
