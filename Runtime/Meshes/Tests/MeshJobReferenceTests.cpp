#include <memory>

#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Meshes/Tests/MeshTestSupport.h"

namespace
{
typedef std::unique_ptr<Mesh, MeshDeleter> MeshPtr;
} // namespace

// A batch job's reference counts on the mesh's shared record: the record outlives its mesh until the
// device drops the job's reference, and an edit while a job holds it leaves the job's copy alone.
TEST(MeshJobReferenceTest, BatchJobsHoldTheSharedRecordThroughTheDevice)
{
    TraceGfxDevice device;
    MeshPtr mesh(MakeMesh(3, 0x01));
    SetPositions(*mesh, {Vector3f(1, 0, 0), Vector3f(2, 0, 0), Vector3f(3, 0, 0)});
    SharedMeshData* held = &mesh->GetSharedData();
    RetainSharedMeshData(held);
    EXPECT_EQ(held->refCount.load(), 2);

    mesh->ResizeVerticesDefault(5, 0x01);
    EXPECT_NE(&mesh->GetSharedData(), held);
    EXPECT_EQ(held->vertexData.GetVertexCount(), 3u);
    RetainSharedMeshData(held);
    mesh.reset();
    EXPECT_EQ(held->refCount.load(), 2);
    device.ReleaseSharedMeshData(held);
    EXPECT_EQ(held->refCount.load(), 1);
    device.ReleaseSharedMeshData(held); // the last holder frees it; the leak check sees none left
}
