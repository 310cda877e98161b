#include "Tools/ContentBuilder/Build/MeshContent.h"

#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Tools/ContentBuilder/Build/MeshGenerators.h"

namespace
{
Mesh* AddMesh(ObjectFileWriter& file, int64_t identifier, const char* name, const GeneratedMesh& geometry, uint8_t compression = 0)
{
    Mesh* mesh = file.CreateObject<Mesh>(identifier);
    if (mesh == nullptr || !WriteGeneratedMesh(geometry, *mesh))
        return nullptr;
    mesh->SetName(name);
    mesh->SetMeshCompression(compression);
    return mesh;
}

// The spot light's volume: apex at the light, the base one unit along +z and one unit out to each side, so
// that the light's scale by range / cotangent and range covers its cone. The shard pyramid turned from +y
// onto +z (a rotation, so the winding holds).
GeneratedMesh MakeSpotVolume()
{
    GeneratedMesh mesh = MakePyramid(2.0f, 1.0f);
    for (Vector3f& p : mesh.positions)
        p = Vector3f(p.x, p.z, 1.0f - p.y);
    for (Vector3f& n : mesh.normals)
        n = Vector3f(n.x, n.z, -n.y);
    ComputeTangents(mesh);
    return mesh;
}

struct BuiltinMesh
{
    int64_t identifier;
    const char* name;
    GeneratedMesh (*make)();
};

// The identifiers are the built-in resource table's rows.
const BuiltinMesh kBuiltinMeshes[] = {
    {10202, "Cube", [] { return MakeCube(1.0f); }},
    {10206, "New-Cylinder", [] { return MakeCylinder(0.5f, 2.0f, 24); }},
    {10207, "New-Sphere", [] { return MakeUVSphere(0.5f, 24, 16); }},
    {10208, "New-Capsule", [] { return MakeCapsule(0.5f, 2.0f, 24, 8); }},
    {10209, "New-Plane", [] { return MakePlane(10.0f, 10); }},
    {10210, "Quad", [] { return MakeQuad(1.0f); }},
    // The deferred lights scale these by their range: each encloses the unit sphere (the icosahedron's faces
    // lie 0.795 of its corner radius out, the twice-divided sphere's above 0.95).
    {10211, "icosphere", [] { return MakeIcosphere(1.05f, 2); }},
    {10212, "icosahedron", [] { return MakeIcosahedron(1.26f); }},
    {10213, "pyramid", [] { return MakeSpotVolume(); }},
    {10200, "Sphere", [] { return MakeUVSphere(0.5f, 24, 16); }},
    {10203, "Cylinder", [] { return MakeCylinder(0.5f, 2.0f, 24); }},
    {10204, "Plane", [] { return MakePlane(10.0f, 10); }},
    {10205, "Capsule", [] { return MakeCapsule(0.5f, 2.0f, 24, 8); }},
};
} // namespace

int32_t AddBuiltinMeshes(ObjectFileWriter& resources)
{
    int32_t written = 0;
    for (const BuiltinMesh& entry : kBuiltinMeshes)
    {
        if (!AddMesh(resources, entry.identifier, entry.name, entry.make()))
            return 0;
        ++written;
    }
    return written;
}

int32_t AddSharedMeshes(ObjectFileWriter& shared, int64_t firstIdentifier, Mesh** ringSector)
{
    int64_t id = firstIdentifier;
    Mesh* ring = AddMesh(shared, id++, "RingSector", MakeAnnularSector(1.5f, 3.0f, 60.0f, 0.5f, 12, true));
    const bool ok = ring && AddMesh(shared, id++, "Column", MakeCylinder(1.0f, 1.0f, 32)) &&
        AddMesh(shared, id++, "FinishDisc", MakeCylinder(3.0f, 0.2f, 48)) && AddMesh(shared, id++, "Ball", MakeUVSphere(0.25f, 24, 16), 1) &&
        AddMesh(shared, id++, "SplatQuad", MakeQuad(1.0f)) && AddMesh(shared, id++, "Shard", MakePyramid(0.3f, 0.4f));
    if (!ok)
        return 0;
    if (ringSector)
        *ringSector = ring;
    return static_cast<int32_t>(id - firstIdentifier);
}

int32_t AddMeshRenderer(ObjectFileWriter& level, int64_t firstIdentifier, GameObject& go, Mesh& mesh)
{
    MeshFilter* filter = level.CreateObject<MeshFilter>(firstIdentifier);
    MeshRenderer* renderer = level.CreateObject<MeshRenderer>(firstIdentifier + 1);
    if (!filter || !renderer)
        return 0;
    filter->SetSharedMesh(mesh.GetInstanceID());
    renderer->Reset();
    // One material slot per sub-mesh; the materials arrive with the shader content.
    renderer->SetMaterialCount(static_cast<int32_t>(mesh.GetSubMeshCount()));
    go.AddComponentNoAwake(filter);
    go.AddComponentNoAwake(renderer);
    return 2;
}
