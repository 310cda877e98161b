#pragma once
// Procedural materials: materials whose textures a procedural graph generates at run time. The material
// keeps the graph's inputs, its generated textures and a generation record; the process-wide procedural
// system (made when the first material asks for work) links and generates snapshots of that record on its
// worker and hands the pixels back to the textures. Main thread.
#include <cstdint>
#include <memory>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/SubstanceSystem.h"

class ProceduralTexture;

// Generation record flags the material operations set besides the linking ones.
enum : uint32_t
{
    kProceduralCloneBeforeRequest = 0x8,
    kProceduralReloadRequested = 0x200,
};

class ProceduralMaterial : public Material
{
    ORVIX_DECLARE_OBJECT(ProceduralMaterial, Material)
    ~ProceduralMaterial() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    ProceduralMaterialState& GetState() { return m_State; }
    ProceduralGenerationRecord& GetRecord() { return m_State.record; }

    // The package object's instance identifier (0 when lost): packages are registered by whoever loads them
    // (SetProceduralPackageData).
    int32_t m_PackageReference = 0;
    dynamic_array<PPtr<ProceduralTexture>> m_Textures{kMemMaterial};
    ProceduralMaterialState m_State;
};

// Packages: the assembly data a package object shares with its materials, by the package's identifier.
void SetProceduralPackageData(int32_t package, std::shared_ptr<ProceduralPackageData> data);
std::shared_ptr<ProceduralPackageData> FindProceduralPackageData(int32_t package);

// The one procedural system; null until a material asks for work (and after shut-down).
SubstanceSystem* GetSubstanceSystem();
SubstanceSystem& GetOrCreateSubstanceSystem();
void DestroySubstanceSystem();
// The player loop's step and the loading operations' busy check; nothing while no system exists.
void SubstanceQueueUpdate(bool skipAnimation);
bool SubstanceIsBusy();
// Each load operation's start; nothing while no system exists.
void SubstanceRaiseLoadCounter();
void SubstanceWaitForQueue();

// The material operations.
void RequestProceduralGeneration(ProceduralMaterial& material);
void CloneProceduralTextures(ProceduralMaterial& material, bool rename);
void PrepareProceduralOutputs(ProceduralMaterial& material);
// From four floats, constrained to the input's kind; the material's record is changed as the record-level
// operation says, and a baked "$outputsize" or "$randomseed" change takes the package's data again.
void ProceduralMaterialSetInputValue(ProceduralMaterial& material, const char* text, const float value[4]);
void ReloadAllProceduralMaterials(bool unloadTextures, bool regenerate);
void DropLinkedHandle(ProceduralMaterial& material);
