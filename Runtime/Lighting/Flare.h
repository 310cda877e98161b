#pragma once
// The lens-flare asset a light references: the elements drawn along the line from the source through the
// screen centre, the texture their images come from and how the images are laid out in it.
#include <cstdint>

#include "Runtime/Cameras/LensFlares.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

class Texture;

struct StoredFlareElement
{
    ORVIX_DECLARE_SERIALIZE(FlareElement)
    FlareElement element;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(element.imageIndex, "m_ImageIndex");
        transfer.Transfer(element.position, "m_Position");
        transfer.Transfer(element.size, "m_Size");
        StoredColorRGBA color{element.color};
        transfer.Transfer(color, "m_Color");
        element.color = color.value;
        transfer.Transfer(element.useLightColor, "m_UseLightColor");
        transfer.Transfer(element.rotate, "m_Rotate");
        transfer.Transfer(element.zoom, "m_Zoom");
        transfer.Transfer(element.fade, "m_Fade");
        transfer.Align();
    }
};

class Flare : public NamedObject
{
    ORVIX_DECLARE_OBJECT(Flare, NamedObject)
    ~Flare() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // What drawing reads; the texture is null when its reference does not resolve.
    void GetFlareAssetData(FlareAssetData& out) const;

    void SetTexture(Texture* texture);
    void SetTextureLayout(int32_t layout) { m_TextureLayout = layout; }
    void SetUseFog(bool useFog) { m_UseFog = useFog; }
    void SetElements(const FlareElement* elements, int32_t count);

private:
    PPtr<Texture> m_FlareTexture;
    int32_t m_TextureLayout = 0;
    dynamic_array<StoredFlareElement> m_Elements{kMemRenderer};
    // The elements as drawing takes them, rebuilt whenever the stored ones change.
    dynamic_array<FlareElement> m_Drawn{kMemRenderer};
    bool m_UseFog = true;
};

template<class TransferFunction>
void Flare::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_FlareTexture, "m_FlareTexture");
    transfer.Transfer(m_TextureLayout, "m_TextureLayout");
    transfer.Transfer(m_Elements, "m_Elements");
    transfer.Transfer(m_UseFog, "m_UseFog");
    transfer.Align();
    if constexpr (TransferFunction::IsReading())
    {
        // A layout outside the six the drawing knows falls back to the first.
        if (m_TextureLayout < 0 || m_TextureLayout > 5)
            m_TextureLayout = 0;
        m_Drawn.clear();
        for (const StoredFlareElement& e : m_Elements)
            m_Drawn.push_back(e.element);
    }
}

// Installs the flare sources (the asset resolver and the scene's fog) the lens flares read.
void InstallFlareSources();
void UninstallFlareSources();
