/*
 * Supplies lens-flare drawing with its data: the installed source resolves an instance ID to a
 * flare asset, which lends its elements, texture, layout and fog flag, and reads the fog density
 * from the render settings.
 */
#include "Runtime/Lighting/Flare.h"

#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Textures/Texture.h"

Flare::Flare(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}
Flare::~Flare() = default;

void Flare::GetFlareAssetData(FlareAssetData& out) const
{
    // Lent, not copied: the pointer goes stale once SetElements or a reading Transfer rebuilds
    // m_Drawn.
    out.elements = m_Drawn.data();
    out.elementCount = static_cast<int32_t>(m_Drawn.size());
    out.texture = dynamic_object_cast<Texture>(PPtrGetObject(m_FlareTexture.GetInstanceID()));
    out.textureLayout = m_TextureLayout;
    out.useFog = m_UseFog;
}

void Flare::SetTexture(Texture* texture) { m_FlareTexture = PPtr<Texture>(texture ? texture->GetInstanceID() : 0); }

void Flare::SetElements(const FlareElement* elements, int32_t count)
{
    // Both arrays are emptied before the input is read, so elements must not point into m_Drawn; a
    // count of 0 leaves the flare without elements.
    m_Elements.clear();
    m_Drawn.clear();
    for (int32_t i = 0; i < count; ++i)
    {
        m_Elements.push_back(StoredFlareElement{elements[i]});
        m_Drawn.push_back(elements[i]);
    }
}

namespace
{
class SceneFlareSources : public FlareSources
{
public:
    bool ResolveFlareAsset(int32_t instanceID, FlareAssetData& out) override
    {
        const Flare* flare = instanceID != 0 ? dynamic_object_cast<Flare>(PPtrGetObject(instanceID)) : nullptr;
        // ID 0, an unresolved ID or an object of another type leaves out untouched.
        if (flare == nullptr)
            return false;
        flare->GetFlareAssetData(out);
        return true;
    }
    float GetFogDensity() override
    {
        const RenderSettings* settings = GetRenderSettingsPtr();
        return settings && settings->GetUseFog() ? settings->GetFogDensity() : 0.0f;
    }
};
SceneFlareSources s_FlareSources;
} // namespace

void InstallFlareSources() { SetFlareSources(&s_FlareSources); }
void UninstallFlareSources()
{
    // Sources that replaced these since the install stay in place.
    if (GetFlareSources() == &s_FlareSources)
        SetFlareSources(nullptr);
}

ORVIX_IMPLEMENT_CLASS(Flare, false)
ORVIX_REGISTER_OBJECT_TRANSFER(Flare)
