#include "Modules/Particles/ParticleModules/ParticleModuleJobData.h"

#include <new>

#include "Modules/Particles/ParticleModules/CollisionModule.h"
#include "Modules/Particles/ParticleModules/InheritVelocityModules.h"
#include "Modules/Particles/ParticleModules/LightsModule.h"
#include "Modules/Particles/ParticleModules/ShapeMeshEmission.h"
#include "Modules/Particles/ParticleModules/ShapeModule.h"
#include "Modules/Particles/ParticleModules/SubModule.h"
#include "Modules/Particles/ParticleModules/TriggerModule.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

ParticleModuleJobData& GetParticleModuleJobData(ParticleUpdateJobData& job)
{
    if (job.moduleData == nullptr)
    {
        void* block = AllocateWithLabelDefaultOptions(sizeof(ParticleModuleJobData), kMemTempJobAlloc, alignof(ParticleModuleJobData), __FILE__, __LINE__);
        job.moduleData = new (block) ParticleModuleJobData();
    }
    return *static_cast<ParticleModuleJobData*>(job.moduleData);
}

const ParticleModuleJobData* FindParticleModuleJobData(const ParticleUpdateJobData& job)
{
    return static_cast<const ParticleModuleJobData*>(job.moduleData);
}

namespace
{
void HoldMeshData(ParticleUpdateJobData& job, ShapeModule& shape)
{
    shape.meshDataHolder = job.system != nullptr ? job.system->GetInstanceID() : 0;
    GetParticleModuleJobData(job).meshHolders.push_back(&shape);
}
} // namespace

void ReleaseJobMeshData(ParticleUpdateJobData& job, ShapeModule& shape)
{
    if (job.moduleData == nullptr)
        return;
    dynamic_array<ShapeModule*>& holders = static_cast<ParticleModuleJobData*>(job.moduleData)->meshHolders;
    for (size_t i = 0; i < holders.size(); ++i)
        if (holders[i] == &shape)
        {
            ShapeMeshRelease(shape);
            holders.erase(holders.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

void PrepareParticleModuleJob(ParticleUpdateJobData& job)
{
    const ParticleSystemModuleSet& m = *job.modules;
    if (m.shape.enabled && ShapeMeshPrepare(job.modules->shape, job.system))
        HoldMeshData(job, job.modules->shape);
    if (m.sub.enabled)
        BuildSubEmitterLists(job);
    // Sub-emitters get their particles during this job too, before their own update has grown the arrays
    // their modules need. One whose own update is already in flight (a child listed by two spawners) has
    // grown them there, and its storage is not for this thread to touch.
    for (const ParticleJobSubEmitter& sub : job.subEmitters)
    {
        if (sub.system == nullptr)
            continue;
        if (!sub.system->m_JobPending)
            EnsureOptionalArrays(*sub.system);
        if (sub.system->GetModules().shape.enabled)
        {
            // Preparing may rebuild the mesh cache that a child's own update, still in flight (one listed under
            // two roots, which the scheduler reports), reads: that update is waited for first.
            if (sub.system->m_JobPending)
                SyncFence(sub.system->m_JobFence);
            // A child listed by an earlier spawner of this frame still has that spawner's mesh data, which
            // its job gives back at its end: waited for, so that this job places on data of its own.
            ShapeModule& shape = sub.system->GetModules().shape;
            if (shape.acquiredMeshData.Get() != nullptr && shape.meshDataHolder != job.system->GetInstanceID())
                if (ParticleSystem* holder = dynamic_object_cast<ParticleSystem>(FindRegisteredObject(shape.meshDataHolder)))
                    if (holder->m_JobPending)
                        SyncFence(holder->m_JobFence);
            if (ShapeMeshPrepare(shape, sub.system))
                HoldMeshData(job, shape);
        }
    }
    if (m.externalForces.enabled)
        ExternalForcesGatherWindZones(GetParticleModuleJobData(job));
    if (m.collision.enabled)
        CollisionModulePreparePlanes(job.modules->collision, job);
    // Resolving references may load objects, which only the main thread does.
    if (m.trigger.enabled)
        TriggerModuleResolveVolumes(m.trigger, GetParticleModuleJobData(job));
    if (m.lights.enabled)
        LightsModuleRefreshTemplate(job.modules->lights);
}

void ReleaseParticleModuleJob(ParticleUpdateJobData& job)
{
    if (job.moduleData == nullptr)
        return;
    ParticleModuleJobData* data = static_cast<ParticleModuleJobData*>(job.moduleData);
    // Held data the job's end did not give back (a job that never ran its body) is given back here.
    for (ShapeModule* shape : data->meshHolders)
        ShapeMeshRelease(*shape);
    ExternalForcesReleaseWindZones(*data);
    data->~ParticleModuleJobData();
    FreeWithLabel(data, kMemTempJobAlloc);
    job.moduleData = nullptr;
}

void InstallParticleModuleJobData(ParticleModuleHooks& hooks)
{
    hooks.prepareJob = PrepareParticleModuleJob;
    hooks.releaseJob = ReleaseParticleModuleJob;
    hooks.shapeReleaseJobData = ReleaseJobMeshData;
}
