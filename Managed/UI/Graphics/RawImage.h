#pragma once
// Any texture drawn as one quad over the rect, with a free rectangle of texture coordinates: the graphic for
// render textures, video frames and downloaded pictures.
#include "Managed/Engine/Core/OrvixEvent.h"
#include "Managed/UI/Masking/MaskableGraphic.h"

namespace OrvixEngine::UI
{
class RawImage : public MaskableGraphic, public ISerializationCallbackReceiver
{
    MR_CLASS(RawImage, MaskableGraphic)
    Ref<Texture> m_Texture;
    Rect m_UVRect;

    void ctor();
    void OnBeforeSerialize() override {}
    void OnAfterDeserialize() override;

    Ref<Texture> get_drawTexture() override;
    Ref<Texture> get_texture() { return m_Texture; }
    void set_texture(Ref<Texture> value);
    Rect get_uvRect() { return m_UVRect; }
    void set_uvRect(Rect value);
    void SetNativeSize();
    void OnPopulateMesh(Ref<VertexHelper> toFill) override;
    using Graphic::OnPopulateMesh;
};
} // namespace OrvixEngine::UI
