/*
 * Draws a sprite as a UI element, whole, nine-sliced, repeated or partly filled. Setters store a
 * value and mark the element dirty; when the mesh is rebuilt, OnPopulateMesh has MakeShape copy
 * the image's state into a plain ImageShape and hands that to the shared mesh builder, which
 * writes through HelperSink. The hit test uses the same shape to map a screen point back to a
 * sprite pixel, so drawing and alpha testing work from one description. Layout sizes and the
 * native size both go through the pixels-per-unit ratio. The scratch arrays are static and shared
 * by the images.
 */
#include "Managed/UI/Graphics/Image.h"

#include <cmath>

#include "Managed/Engine/Core/Debug.h"
#include "Managed/Engine/Core/EngineAttributes.h"
#include "Managed/UI/Graphics/FormerNames.h"

namespace OrvixEngine::UI
{
namespace
{
using Sprites::DataUtility;

// The mesh builders write straight into the graphic's vertex helper.
struct HelperSink
{
    // A plain reference, so a sink is valid only while the helper it was made from lives;
    // OnPopulateMesh keeps it on the stack for one build.
    VertexHelper& helper;
    void Clear() { helper.Clear(); }
    int32_t get_currentVertCount() { return helper.get_currentVertCount(); }
    void AddVert(Vector3 position, Color32 color, Vector2 uv) { helper.AddVert(position, color, uv); }
    void AddTriangle(int32_t a, int32_t b, int32_t c) { helper.AddTriangle(a, b, c); }
};

float Axis(Vector2 v, int32_t axis) { return axis == 0 ? v.x : v.y; }
} // namespace

// Four entries each, reused from build to build to avoid allocating. OnPopulateMesh passes them on
// as bare pointers without a length, so the builder has to stay within four.
void Image::cctor()
{
    s_SliceCorners = mr::NewArray<Vector2>(4);
    s_SliceUVs = mr::NewArray<Vector2>(4);
    s_FillCorners = mr::NewArray<Vector3>(4);
    s_FillUVs = mr::NewArray<Vector3>(4);
}

void Image::ctor()
{
    // The fields get their defaults before the base constructor runs, so whatever that calls on
    // this object already finds them set.
    m_SourceSprite = nullptr;
    m_SubstituteSprite = nullptr;
    m_DrawMode = ImageDrawMode::Whole;
    m_KeepAspect = false;
    m_DrawCenter = true;
    m_FillKind = ImageFillKind::Arc360;
    m_FillFraction = 1.0f;
    m_ArcClockwise = true;
    m_FillStart = 0;
    m_AlphaHitThreshold = 0.0f;
    Super::ctor();
    // Set after the base constructor so that this value is the one that stays.
    set_legacyMeshBuild(false);
}

void Image::set_sourceSprite(Ref<Sprite> value)
{
    if (Object::op_Equality(m_SourceSprite, value))
        return;
    m_SourceSprite = value;
    // The sprite feeds the preferred size, the mesh and the texture, so layout, geometry and
    // material all have to be redone.
    MarkAllDirty();
}

void Image::set_substituteSprite(Ref<Sprite> value)
{
    // Compared with the stored substitute, not with what the getter reads back.
    if (Object::op_Equality(m_SubstituteSprite, value))
        return;
    m_SubstituteSprite = value;
    MarkAllDirty();
}

void Image::set_fillKind(ImageFillKind value)
{
    if (m_FillKind == value)
        return;
    m_FillKind = value;
    MarkGeometryDirty();
    // The same start index names a different edge or corner under another kind, and its range
    // differs too: 3 fits an arc but not Horizontal or Vertical, which take 0 or 1. Setting the
    // kind it already has returns earlier and keeps the start.
    m_FillStart = 0;
}

bool Image::get_hasSliceBorder()
{
    Ref<Sprite> sprite = get_shownSprite();
    // The squared length of the four border widths is above zero as soon as one of them is
    // non-zero, so a border on a single side is enough.
    return Exists(sprite) && sprite->get_border().get_sqrMagnitude() > 0.0f;
}

// Sprite pixels per canvas unit; dividing a pixel size by it gives canvas units. A sprite at 200
// under a canvas at 100 gives 2, so 64 pixels take 32 units. A missing sprite or canvas counts as
// 100, which makes the ratio 1 when both are missing.
float Image::get_pixelsPerUnitRatio()
{
    Ref<Sprite> sprite = get_shownSprite();
    const float spritePixelsPerUnit = Exists(sprite) ? sprite->get_pixelsPerUnit() : 100.0f;
    Ref<Canvas> canvas = get_owningCanvas();
    const float referencePixelsPerUnit = Exists(canvas) ? canvas->get_referencePixelsPerUnit() : 100.0f;
    return spritePixelsPerUnit / referencePixelsPerUnit;
}

// Fetched on first use and then shared by the images; it is fetched again only if the cached
// material no longer exists.
Ref<Material> Image::get_defaultEtc1Material()
{
    MR_STATICS();
    if (!Exists(s_DefaultEtc1Material))
        s_DefaultEtc1Material = Canvas::GetETC1SupportedCanvasMaterial();
    return s_DefaultEtc1Material;
}

// An explicitly set material wins, even over a sprite with a separate alpha texture. Only without
// one does such a sprite select the ETC1 material, which can combine the two textures.
Ref<Material> Image::get_effectiveMaterial()
{
    if (Exists(m_ExplicitMaterial))
        return m_ExplicitMaterial;
    Ref<Sprite> sprite = get_shownSprite();
    if (Exists(sprite) && Exists(sprite->get_associatedAlphaSplitTexture()))
        return get_defaultEtc1Material();
    return get_fallbackMaterial();
}

Ref<Texture> Image::get_drawTexture()
{
    Ref<Sprite> sprite = get_shownSprite();
    if (!Exists(sprite))
    {
        // Without a sprite the material may still bring its own main texture; the shared fallback
        // is used when there is no material, or its main texture is missing or not a Texture.
        Ref<Material> material = get_effectiveMaterial();
        if (Exists(material))
        {
            Ref<Texture> texture = mr::As<Texture>(material->get_mainTexture());
            if (Exists(texture))
                return texture;
        }
        return s_FallbackTexture;
    }
    return sprite->get_texture();
}

void Image::ApplyMaterial()
{
    Super::ApplyMaterial();
    Ref<Sprite> sprite = get_shownSprite();
    if (!Exists(sprite))
    {
        // Clears the alpha texture an earlier sprite may have left on the renderer.
        get_ownCanvasRenderer()->SetAlphaTexture(nullptr);
        return;
    }
    Ref<Texture2D> alpha = sprite->get_associatedAlphaSplitTexture();
    if (Exists(alpha))
        get_ownCanvasRenderer()->SetAlphaTexture(alpha);
}

void Image::FitToNativeSize()
{
    Ref<Sprite> sprite = get_shownSprite();
    if (!Exists(sprite))
        return;
    const float ratio = get_pixelsPerUnitRatio();
    const Rect r = sprite->get_rect();
    Ref<RectTransform> rect = get_ownRect();
    // With both anchors at one point the size delta is the size itself; with anchors apart it
    // would be added to the span between them. A 128 by 64 sprite at ratio 2 then becomes 64 by 32
    // units.
    rect->set_anchorMax(rect->get_anchorMin());
    rect->set_sizeDelta(Vector2{r.get_width() / ratio, r.get_height() / ratio});
    MarkAllDirty();
}

// Collects all that the mesh builder and the hit test need, so neither has to query the image or
// its sprite. Without a sprite, the sprite part keeps its initial values and is not marked
// present.
ImageShape Image::MakeShape()
{
    ImageShape shape;
    Ref<RectTransform> rect = get_ownRect();
    shape.alignedRect = GetPixelAlignedRect();
    shape.ownRect = rect->get_rect();
    shape.pivot = rect->get_pivot();
    shape.pixelsPerUnitRatio = get_pixelsPerUnitRatio();
    // Read for each quadrangle of the build, as the tint getter may be overridden.
    shape.readColor = [](void* source) { return Color32::op_Implicit(static_cast<Image*>(source)->get_tintColor()); };
    // Must be an Image pointer, since readColor casts the untyped pointer straight back to Image.
    // It is unowned, so a shape must not outlive its image; both callers use theirs up within the
    // call.
    shape.colorSource = this;
    shape.drawMode = m_DrawMode;
    shape.keepAspect = m_KeepAspect;
    shape.drawCenter = m_DrawCenter;
    shape.fillKind = m_FillKind;
    shape.fillFraction = m_FillFraction;
    shape.arcClockwise = m_ArcClockwise;
    shape.fillStart = m_FillStart;
    Ref<Sprite> sprite = get_shownSprite();
    if (Exists(sprite))
    {
        ImageSpriteData& data = shape.sprite;
        data.present = true;
        data.outerUV = DataUtility::GetOuterUV(sprite);
        data.innerUV = DataUtility::GetInnerUV(sprite);
        data.padding = DataUtility::GetPadding(sprite);
        data.border = sprite->get_border();
        data.size = sprite->get_rect().get_size();
        // Packing and wrap mode are read for the repeated mode alone; in other modes these two
        // keep their initial values.
        if (m_DrawMode == ImageDrawMode::Repeated)
        {
            data.packed = sprite->get_packed();
            Ref<Texture2D> texture = sprite->get_texture();
            data.textureWrapsRepeat = Exists(texture) && texture->get_wrapMode() == TextureWrapMode::Repeat;
        }
    }
    return shape;
}

void Image::OnPopulateMesh(Ref<VertexHelper> toFill)
{
    if (!Exists(get_shownSprite()))
    {
        // An image without a sprite is left to the base class's mesh.
        Graphic::OnPopulateMesh(toFill);
        return;
    }
    MR_STATICS(); // a derived image's construction runs only its own class's static constructor
    HelperSink sink{*toFill};
    // The arrays are shared by the images, so one build must finish before another starts.
    const ImageScratch scratch{s_SliceCorners->Data(), s_SliceUVs->Data(), s_FillCorners->Data(), s_FillUVs->Data()};
    // A true result means the tile count had to be cut; the mesh has been built all the same, and
    // the error only reports it.
    if (BuildImageMesh(sink, MakeShape(), scratch))
        Debug::LogError(String::Format(mr::Lit<"The repeated image {0} needs more tiles than a canvas mesh holds; it is drawn with fewer, larger tiles.">(),
                            get_gameObject()->get_name()),
            this);
}

// Brings loaded values back into range. Horizontal and Vertical allow a start of 0 or 1 and the
// arcs 0 to 3, so a stored 2 becomes 0 for Vertical but stays for Arc90, while 4 becomes 0 for
// either. A fraction of 1.7 becomes 1.
void Image::OnAfterDeserialize()
{
    // Only the fill start and fraction are repaired: a stored draw mode or fill kind outside its
    // enumeration, or a fraction that is no number, stays for the mesh builders, which draw nothing of it.
    if (m_FillStart < 0)
        m_FillStart = 0;
    else if ((m_FillKind == ImageFillKind::Horizontal || m_FillKind == ImageFillKind::Vertical) && m_FillStart > 1)
        m_FillStart = 0;
    else if (m_FillStart > 3)
        m_FillStart = 0;
    m_FillFraction = Mathf::Clamp01(m_FillFraction);
}

// Axis 0 is the width, any other value the height. Sliced and repeated images ask only for the
// sprite's minimum size, as they can grow by stretching or repeating; the other modes ask for its
// full size. 100 pixels at ratio 2 give 50 units, and no sprite gives 0.
float Image::PreferredSize(int32_t axis)
{
    Ref<Sprite> sprite = get_shownSprite();
    if (!Exists(sprite))
        return 0.0f;
    if (m_DrawMode == ImageDrawMode::NineSliced || m_DrawMode == ImageDrawMode::Repeated)
        return Axis(DataUtility::GetMinSize(sprite), axis) / get_pixelsPerUnitRatio();
    return Axis(sprite->get_rect().get_size(), axis) / get_pixelsPerUnitRatio();
}

// Decides whether a point counts as a hit by the sprite's alpha there. A threshold of 0 or less
// accepts without touching the texture, and one above 1 rejects, as no alpha reaches it; exactly 1
// still samples and accepts only opaque spots. Without a sprite there is no alpha to test, so the
// point is accepted.
bool Image::AcceptsScreenPoint(Vector2 screenPoint, Ref<Camera> eventCamera)
{
    if (m_AlphaHitThreshold <= 0.0f)
        return true;
    if (m_AlphaHitThreshold > 1.0f)
        return false;
    Ref<Sprite> sprite = get_shownSprite();
    if (!Exists(sprite))
        return true;
    Vector2 local{0.0f, 0.0f};
    if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(get_ownRect(), screenPoint, eventCamera, local))
        return false;
    const Rect r = GetPixelAlignedRect();
    const Vector2 pivot = get_ownRect()->get_pivot();
    // The local point is measured from the pivot; this moves the origin to the rectangle's lower
    // left corner. At width 100 and pivot 0.5, x = -50 becomes 0.
    local.x += pivot.x * r.get_width();
    local.y += pivot.y * r.get_height();
    ImageShape shape = MakeShape();
    local = MapToSpritePixels(shape, local, r);
    const Rect t = sprite->get_textureRect();
    const Vector2 n{local.x / t.get_width(), local.y / t.get_height()};
    Ref<Texture2D> texture = sprite->get_texture();
    // From sprite pixels to a coordinate in the whole texture, which may hold other sprites too.
    // With the sprite at x 64, 32 wide, in a 256 wide texture, local x 8 gives n 0.25, pixel 72
    // and u 0.28125.
    const float u = Mathf::Lerp(t.get_x(), t.get_xMax(), n.x) / static_cast<float>(texture->get_width());
    const float v = Mathf::Lerp(t.get_y(), t.get_yMax(), n.y) / static_cast<float>(texture->get_height());
    try
    {
        return texture->GetPixelBilinear(u, v).a >= m_AlphaHitThreshold;
    }
    catch (const mr::ManagedException& raised)
    {
        Ref<OrvixException> engineError = raised.As<OrvixException>();
        // Only the engine's own exception, as raised for an unreadable texture, is turned into a
        // log entry and an accepted point; anything else passes on to the caller.
        if (!engineError)
            throw;
        Debug::LogError(String::Concat(mr::Lit<"The image's sprite texture cannot be read for its alpha hit test (">(), engineError->get_Message(),
                            mr::Lit<"); the point is accepted. Make the texture readable to test against its alpha.">()),
            this);
        return true;
    }
}

namespace
{
// The threshold was first given as its complement.
void MarkEventAlphaThresholdObsolete(System::ObsoleteAttribute* a) { a->_message = mr::Lit<"Use alphaHitTestMinimumThreshold instead.">(); }
} // namespace

MR_DESCRIBE(Image, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("UI/Image", 11);
    b.Implements<ISerializationCallbackReceiver>();
    b.Implements<ILayoutElement>();
    b.Implements<ICanvasHitFilter>();
    MR_FIELD(m_SourceSprite, mr::kFieldPrivate).Attr<SerializeField>().MR_FORMERLY("m_Frame");
    // Not serialised, so a substitute lasts only for the running object and is absent after
    // loading.
    MR_FIELD(m_SubstituteSprite, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_DrawMode, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_KeepAspect, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_DrawCenter, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_FillKind, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_FillFraction, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_ArcClockwise, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_FillStart, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_AlphaHitThreshold, mr::kFieldPrivate).Attr<SerializeField>();
    MR_STATIC_FIELD(s_DefaultEtc1Material, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_SliceCorners, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_SliceUVs, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_FillCorners, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_FillUVs, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_CTOR();
    MR_METHOD(get_sourceSprite);
    MR_METHOD(set_sourceSprite);
    MR_METHOD(get_substituteSprite);
    MR_METHOD(set_substituteSprite);
    MR_METHOD(get_drawMode);
    MR_METHOD(set_drawMode);
    MR_METHOD(get_keepAspect);
    MR_METHOD(set_keepAspect);
    MR_METHOD(get_drawCenter);
    MR_METHOD(set_drawCenter);
    MR_METHOD(get_fillKind);
    MR_METHOD(set_fillKind);
    MR_METHOD(get_fillFraction);
    MR_METHOD(set_fillFraction);
    MR_METHOD(get_arcClockwise);
    MR_METHOD(set_arcClockwise);
    MR_METHOD(get_fillStart);
    MR_METHOD(set_fillStart);
    MR_METHOD(get_alphaHitTestMinimumThreshold);
    MR_METHOD(set_alphaHitTestMinimumThreshold);
    MR_METHOD(get_eventAlphaThreshold).Attr<System::ObsoleteAttribute>(&MarkEventAlphaThresholdObsolete);
    MR_METHOD(set_eventAlphaThreshold).Attr<System::ObsoleteAttribute>(&MarkEventAlphaThresholdObsolete);
    MR_METHOD(get_hasSliceBorder);
    MR_METHOD(get_pixelsPerUnitRatio);
    MR_METHOD(get_defaultEtc1Material);
    MR_VIRTUAL(get_effectiveMaterial);
    MR_VIRTUAL(set_effectiveMaterial);
    MR_VIRTUAL(get_drawTexture);
    MR_VIRTUAL(ApplyMaterial);
    MR_VIRTUAL(FitToNativeSize);
    // The cast selects the VertexHelper overload, since the base class also has an OnPopulateMesh
    // that takes a Mesh.
    b.template Method<static_cast<void (Image::*)(Ref<VertexHelper>)>(&Image::OnPopulateMesh)>("OnPopulateMesh", mr::kMethodPublic | mr::kMethodVirtual);
    MR_VIRTUAL(OnBeforeSerialize);
    MR_VIRTUAL(OnAfterDeserialize);
    MR_VIRTUAL(CalculateLayoutInputHorizontal);
    MR_VIRTUAL(CalculateLayoutInputVertical);
    MR_VIRTUAL(get_minWidth);
    MR_VIRTUAL(get_preferredWidth);
    MR_VIRTUAL(get_flexibleWidth);
    MR_VIRTUAL(get_minHeight);
    MR_VIRTUAL(get_preferredHeight);
    MR_VIRTUAL(get_flexibleHeight);
    MR_VIRTUAL(get_layoutPriority);
    MR_VIRTUAL(AcceptsScreenPoint);
}
} // namespace OrvixEngine::UI

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::ImageDrawMode, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    // The draw mode is a serialised field, so changing a number here or in the enumeration would
    // alter what stored images mean.
    b.EnumValues({{"Whole", 0}, {"NineSliced", 1}, {"Repeated", 2}, {"PartFilled", 3}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::ImageFillKind, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    b.EnumValues({{"Horizontal", 0}, {"Vertical", 1}, {"Arc90", 2}, {"Arc180", 3}, {"Arc360", 4}});
}
