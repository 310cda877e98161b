/*
 * Declares small asset and component classes whose Transfer methods visit the references they
 * hold, so a reference walk or a copy has something to follow. A renderer leads to materials, a
 * material to a shader and textures, and a script to an object of any class.
 */
#pragma once
// Stand-ins of asset and component classes of later subsystems, each storing the references its real
// class does, for the collection and cloning tests.
#include "Runtime/Objects/GameObjects/Behaviour.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Foundation/Strings/CoreString.h"

#include <utility>

class Texture : public NamedObject
{
    ORVIX_DECLARE_OBJECT(Texture, NamedObject)
};
class Texture2D : public Texture
{
    ORVIX_DECLARE_OBJECT(Texture2D, Texture)
};
class Shader : public NamedObject
{
    ORVIX_DECLARE_OBJECT(Shader, NamedObject)
};
class Material : public NamedObject
{
    ORVIX_DECLARE_OBJECT(Material, NamedObject)
public:
    PPtr<Shader> m_Shader;
    // Each entry pairs a name with a texture reference, so a walk has to look inside the pairs to
    // find the references.
    dynamic_array<std::pair<CoreString, PPtr<Texture>>> m_Textures{kMemDefault};
    float m_Shininess = 0;
    // The flags of the last reference walk over a material.
    inline static TransferInstructionFlags s_RemapFlags = 0;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The test is made at compile time, so the flags are read only in walks that remap
        // references, and reading or writing a material leaves the recorded value alone.
        if constexpr (TransferFunction::IsRemapPPtrTransfer())
            s_RemapFlags = transfer.GetFlags();
        // The base class goes first, and the order of these calls is the order in which the fields
        // are visited.
        Super::Transfer(transfer);
        transfer.Transfer(m_Shader, "m_Shader");
        // The transferred name differs from the member's, so renaming the member must leave this
        // string as it is.
        transfer.Transfer(m_Textures, "m_TexEnvs");
        transfer.Transfer(m_Shininess, "m_Shininess");
    }
};
class Renderer : public Component
{
    ORVIX_DECLARE_OBJECT(Renderer, Component)
public:
    dynamic_array<PPtr<Material>> m_Materials{kMemDefault};
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Materials, "m_Materials");
    }
};
class MeshRenderer : public Renderer
{
    ORVIX_DECLARE_OBJECT(MeshRenderer, Renderer)
};
class LightmapSettings : public LevelGameManager
{
    ORVIX_DECLARE_OBJECT(LightmapSettings, LevelGameManager)
};
class MonoBehaviour : public Behaviour
{
    ORVIX_DECLARE_OBJECT(MonoBehaviour, Behaviour)
public:
    // Both overrides are empty, so calling them changes no state.
    void AddToManager() override {}
    void RemoveFromManager() override {}
    PPtr<Object> m_Target;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Target, "m_Target");
    }
};

