/*
 * Picks a palette index from the tower's level and writes that palette's colours into shared
 * materials. ApplyTheme and NextTheme both go through Apply, while Update rewrites only the
 * blended material, frame by frame, from the number of rings passed. Fever replaces the main
 * material's colours until FeverOff fetches them again from the palettes. Whatever reads the main
 * colour C must run after the main material has been written, and absent materials are skipped.
 */
#include "Game/Core/Themes.h"

#include "Game/Core/GameFlow.h"
#include "Game/Core/TowerBuilder.h"

using OrvixEngine::Color;
using OrvixEngine::Material;
using OrvixEngine::Object;
using OrvixEngine::Random;

const char ThemeManager::kColorA[] = "_ColorA";
const char ThemeManager::kColorB[] = "_ColorB";
const char ThemeManager::kColorC[] = "_ColorC";

namespace
{
template<class T>
bool Present(const Ref<T>& object)
{
    return Object::op_Implicit(object);
}

Color Get(const Ref<Material>& m, const char* name) { return m->GetColor(mr::Str(name)); }
void Set(const Ref<Material>& m, const char* name, Color c) { m->SetColor(mr::Str(name), c); }

// Leaves the target with its present colours when either material is absent, so a scene need not
// fill every slot.
void CopyColours(const Ref<Material>& from, const Ref<Material>& to)
{
    if (!Present(from) || !Present(to))
        return;
    Set(to, ThemeManager::kColorB, Get(from, ThemeManager::kColorB));
    Set(to, ThemeManager::kColorC, Get(from, ThemeManager::kColorC));
    Set(to, ThemeManager::kColorA, Get(from, ThemeManager::kColorA));
}

Ref<Material> Palette(const Ref<ThemeManager::MaterialList>& list, int32_t index)
{
    // A missing list or an index past its end gives null, which CopyColours ignores. A list
    // shorter than the theme count therefore leaves its target unchanged for the later themes.
    return list && index >= 0 && index < list->get_Count() ? list->get_Item(index) : nullptr;
}

// In C++ the remainder keeps the sign of the value, hence the second step: for -1 and 9 it gives
// -1, then 8, then 8. Ten gives 1.
int32_t Wrap(int32_t value, int32_t count) { return ((value % count) + count) % count; }
} // namespace

void ThemeManager::ctor()
{
    Super::ctor();
    ThemeOffset = 0;
    FeverIsOn = false;
}

void ThemeManager::ApplyTheme() { Apply(Wrap(TowerBuilder::Level, kThemeCount)); }

// Six, not nine: the button cycles through the first six schemes only.
void ThemeManager::NextTheme()
{
    ThemeOffset += 1;
    // At level 4 the first press gives theme 5, and the second wraps to 0.
    Apply(Wrap(ThemeOffset + TowerBuilder::Level, 6));
}

void ThemeManager::Apply(int32_t theme)
{
    CopyColours(Palette(MainPalettes, theme), MainMaterial);
    CopyColours(Palette(Palettes2, theme), Target2);
    CopyColours(Palette(Palettes3, theme), Target3);
    CopyColours(Palette(Palettes4, theme), Target4);
    CopyColours(Palette(BlendStartPalettes, theme), BlendTarget);
    if (Present(MirrorMaterial) && Present(FeverMaterial))
    {
        const Color a = Get(FeverMaterial, kColorA);
        Set(MirrorMaterial, kColorA, a);
        Set(MirrorMaterial, kColorB, a);
        Set(MirrorMaterial, kColorC, a);
    }
    // Last, because it reads colour C back from the main material that was copied above.
    FollowMainColourC(true);
}

// Passes the main material's colour C on to slot B of both accents. Fever calls it with false, so
// the background keeps its colour when fever starts and ends.
void ThemeManager::FollowMainColourC(bool background)
{
    if (!Present(MainMaterial))
        return;
    const Color c = Get(MainMaterial, kColorC);
    if (Present(Accent1))
        Set(Accent1, kColorB, c);
    if (Present(Accent2))
        Set(Accent2, kColorB, c);
    if (background && Present(Background))
        Background->set_color(c);
}

void ThemeManager::Update()
{
    MR_FRAME();
    Ref<GameFlow> flow = GameFlow::get_Instance();
    if (!flow || !flow->Playing || !Present(BlendTarget))
        return;
    const int32_t theme = Wrap(TowerBuilder::Level + ThemeOffset, kThemeCount);
    Ref<Material> from = Palette(BlendStartPalettes, theme), to = Palette(BlendEndPalettes, theme);
    if (!Present(from) || !Present(to))
        return;
    // Counts the finish as well, so r - 1 is the number of rings to pass. With 11 entries and 5
    // passed, t is sin(pi / 4), about 0.71: the blend moves quickly at the top and slows towards
    // the finish.
    const int32_t r = TowerBuilder::get_Instance()->Rings->get_Count();
    // A tower of the finish alone has nothing to blend over: it shows the end colours.
    const float t = r <= 1 ? 1.0f : OrvixEngine::Mathf::Sin(static_cast<float>(flow->PassedRings) / static_cast<float>(r - 1) * 3.14159265f * 0.5f);
    for (const char* name : {kColorB, kColorC, kColorA})
        Set(BlendTarget, name, Color::Lerp(Get(from, name), Get(to, name), t));
}

void ThemeManager::FeverOn()
{
    // The flag makes repeated calls harmless to the colours: only a change of state copies
    // anything.
    if (FeverIsOn)
        return;
    FeverIsOn = true;
    CopyColours(FeverMaterial, MainMaterial);
    FollowMainColourC(false);
}

void ThemeManager::FeverOff()
{
    if (!FeverIsOn)
        return;
    FeverIsOn = false;
    // The normal colours are not saved when fever starts; they are looked up again from the level
    // and the offset.
    CopyColours(Palette(MainPalettes, Wrap(TowerBuilder::Level + ThemeOffset, kThemeCount)), MainMaterial);
    FollowMainColourC(false);
}

void ThemeManager::RandomSpriteColour()
{
    if (!Present(Background) || !Present(RandomColourSource))
        return;
    const int32_t r = Random::RandomRangeInt(0, 100);
    // The draw is 0 to 99: 0 to 32 gives A, 33 to 65 gives C, and 66 to 99 gives B, so 33, 33 and
    // 34 values.
    const char* name = r <= 32 ? kColorA : (r <= 65 ? kColorC : kColorB);
    Background->set_color(Get(RandomColourSource, name));
}

MR_DESCRIBE(ThemeManager, "Game.dll", "")
{
    MR_FIELD(MainMaterial);
    MR_FIELD(MainPalettes);
    MR_FIELD(Target2);
    MR_FIELD(Target3);
    MR_FIELD(Target4);
    MR_FIELD(Palettes2);
    MR_FIELD(Palettes3);
    MR_FIELD(Palettes4);
    MR_FIELD(BlendTarget);
    MR_FIELD(BlendStartPalettes);
    MR_FIELD(BlendEndPalettes);
    MR_FIELD(MirrorMaterial);
    MR_FIELD(FeverMaterial);
    MR_FIELD(Accent1);
    MR_FIELD(Accent2);
    MR_FIELD(Background);
    MR_FIELD(RandomColourSource);
    // Run-time state, kept out of the stored record; the constructor sets both to their starting
    // values.
    MR_FIELD(ThemeOffset, mr::kFieldPublic | mr::kFieldNotSerialized);
    MR_FIELD(FeverIsOn, mr::kFieldPublic | mr::kFieldNotSerialized);
    MR_CTOR();
    MR_METHOD(Start, mr::kMethodPrivate);
    MR_METHOD(Update, mr::kMethodPrivate);
    MR_METHOD(ApplyTheme);
    MR_METHOD(NextTheme);
    MR_METHOD(FeverOn);
    MR_METHOD(FeverOff);
    MR_METHOD(RandomSpriteColour);
}
