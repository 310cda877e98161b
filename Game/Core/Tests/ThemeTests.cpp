/*
 * Checks how the theme manager copies palettes of three colours into the materials the game draws
 * with: by level and button, during fever, blended down the tower, and at random for the
 * background sprite. The fixture gives each palette numbers in the red channel that tell its index
 * and slot, so one red value read back shows where a colour came from. The level is a static of
 * the tower builder, which is why the tests that depend on it set it before applying a theme.
 */
#include "Game/Core/Tests/GameTestSupport.h"
#include "Game/Core/Themes.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Sprites/SpriteRenderer.h"

using namespace GameTests;
using OrvixEngine::Color;
typedef OrvixEngine::Material ManagedMaterial;

namespace
{
struct ThemeFixture : GameFixture
{
    Ref<ThemeManager> themes;
    // The native materials made for the test, which owns them; TearDown destroys them.
    std::vector<::Material*> natives;

    // Makes a native material, notes it for TearDown and returns its managed wrapper. The three
    // arguments go into the red channels of colours A, B and C, the other channels being fixed.
    Ref<ManagedMaterial> MakeMaterial(float a, float b, float c)
    {
        ::Material* native = ObjectProduce<::Material>();
        natives.push_back(native);
        Ref<ManagedMaterial> m = Ref<ManagedMaterial>(static_cast<ManagedMaterial*>(ScriptingObjectForNative(native)));
        m->SetColor(mr::Str(ThemeManager::kColorA), Color{a, 0, 0, 1});
        m->SetColor(mr::Str(ThemeManager::kColorB), Color{b, 0, 0, 1});
        m->SetColor(mr::Str(ThemeManager::kColorC), Color{c, 0, 0, 1});
        return m;
    }
    // Palette i holds A = i, B = i + 0.1, C = i + 0.2 (start) or the same plus 100 (end).
    Ref<ThemeManager::MaterialList> Palettes(float offset)
    {
        auto list = mr::New<ThemeManager::MaterialList>();
        for (int i = 0; i < ThemeManager::kThemeCount; ++i)
            list->Add(MakeMaterial(offset + i, offset + i + 0.1f, offset + i + 0.2f));
        return list;
    }
    float A(const Ref<ManagedMaterial>& m) { return m->GetColor(mr::Str(ThemeManager::kColorA)).r; }
    float B(const Ref<ManagedMaterial>& m) { return m->GetColor(mr::Str(ThemeManager::kColorB)).r; }
    // Reads the colour from the native renderer, so a change that stopped at the managed wrapper
    // would be noticed.
    const ColorRGBA& BackgroundColour() { return static_cast<::SpriteRenderer*>(ScriptingObjectCachedPtr(themes->Background.Get()))->GetColor(); }

    void SetUp() override
    {
        GameFixture::SetUp();
        themes = scene.With<ThemeManager>("Themes");
        themes->MainMaterial = MakeMaterial(0, 0, 0);
        themes->MainPalettes = Palettes(0);
        themes->BlendTarget = MakeMaterial(0, 0, 0);
        themes->BlendStartPalettes = Palettes(0);
        themes->BlendEndPalettes = Palettes(100);
        // 50, 51 and 52 lie apart from the palette numbers used for the main colours, so a fever
        // colour cannot be mistaken for one of a scheme.
        themes->FeverMaterial = MakeMaterial(50, 51, 52);
        themes->MirrorMaterial = MakeMaterial(0, 0, 0);
        themes->Accent1 = MakeMaterial(0, 0, 0);
        themes->Background = scene.With<OrvixEngine::SpriteRenderer>("Background");
    }
    void TearDown() override
    {
        // The scene goes first, so the theme manager is gone before the materials it refers to are
        // destroyed.
        scene.Clear();
        for (::Material* m : natives)
            DestroyObjectAndFree(m);
        GameFixture::TearDown();
    }
};
} // namespace

TEST_F(ThemeFixture, TheLevelPicksTheSchemeAndTheButtonCyclesSix)
{
    // Level 10 selects palette 1, whose A, B and C are 1, 1.1 and 1.2.
    TowerBuilder::Level = 10;
    themes->ApplyTheme();
    EXPECT_FLOAT_EQ(A(themes->MainMaterial), 1.0f);
    EXPECT_FLOAT_EQ(B(themes->MainMaterial), 1.1f);
    // The accent and the background follow the main colour C; the mirror takes the fever's A everywhere.
    EXPECT_FLOAT_EQ(B(themes->Accent1), 1.2f);
    // The background sprite takes colour C whole, its alpha included.
    themes->MainPalettes->get_Item(1)->SetColor(mr::Str(ThemeManager::kColorC), Color{1.2f, 0.5f, 0.25f, 0.0f});
    themes->ApplyTheme();
    EXPECT_FLOAT_EQ(BackgroundColour().r, 1.2f);
    EXPECT_FLOAT_EQ(BackgroundColour().g, 0.5f);
    EXPECT_FLOAT_EQ(BackgroundColour().a, 0.0f);
    EXPECT_FLOAT_EQ(B(themes->MirrorMaterial), 50.0f);
    themes->NextTheme();
    EXPECT_FLOAT_EQ(A(themes->MainMaterial), 5.0f); // (1 + 10) mod 6
}

TEST_F(ThemeFixture, FeverSwapsTheMainColoursOnceAndGivesTheOffsetSchemeBack)
{
    TowerBuilder::Level = 2;
    themes->ApplyTheme();
    themes->FeverOn();
    EXPECT_FLOAT_EQ(A(themes->MainMaterial), 50.0f);
    // The 7 is a mark that no palette holds: had the second FeverOn copied the fever colours
    // again, A would be back at 50.
    themes->MainMaterial->SetColor(mr::Str(ThemeManager::kColorA), Color{7, 0, 0, 1});
    themes->FeverOn();
    EXPECT_FLOAT_EQ(A(themes->MainMaterial), 7.0f) << "a second FeverOn changes nothing";
    // The offset changes while fever is on, so FeverOff has to work the scheme out anew: level 2
    // plus 3 gives palette 5, not the palette 2 from before.
    themes->ThemeOffset = 3;
    themes->FeverOff();
    EXPECT_FLOAT_EQ(A(themes->MainMaterial), 5.0f);
    EXPECT_FLOAT_EQ(BackgroundColour().r, 2.2f) << "fever leaves the background";
}

TEST_F(ThemeFixture, TheBlendRunsFromTheStartToTheEndPaletteDownTheTower)
{
    Ref<GameFlow> flow = scene.With<GameFlow>("Ball");
    Ref<TowerBuilder> tower = scene.With<TowerBuilder>("Tower");
    tower->Rings = mr::New<TowerBuilder::ObjectList>();
    for (int i = 0; i < 5; ++i)
        tower->Rings->Add(scene.Make("Ring"));
    flow->Playing = true;
    // The blend follows the square root of the share passed: two of four steps give 0.5, whose
    // root 0.7071 puts A at 70.71 between 0 and 100. The middle comes last, so the blend must also
    // be able to run back.
    struct Case
    {
        int32_t passed;
        float a;
    } cases[] = {{0, 0.0f}, {4, 100.0f}, {2, 100.0f * 0.70710678f}};
    for (const Case& c : cases)
    {
        flow->PassedRings = c.passed;
        themes->Update();
        EXPECT_NEAR(A(themes->BlendTarget), c.a, 1e-3f) << c.passed;
    }
    // A tower of the finish alone shows the end colours, not NaN.
    while (tower->Rings->get_Count() > 1)
        tower->Rings->RemoveAt(0);
    flow->PassedRings = 0;
    themes->Update();
    EXPECT_FLOAT_EQ(A(themes->BlendTarget), 100.0f);
}

TEST_F(ThemeFixture, TheRandomSpriteColourTakesOneOfTheSourceColoursWithItsAlpha)
{
    themes->RandomColourSource = MakeMaterial(0, 0, 0);
    // Each source pairs its own red with its own alpha, so a colour taken from one slot with the
    // alpha of another matches none.
    const Color sources[3] = {{0.1f, 0, 0, 0.3f}, {0.2f, 0, 0, 0.6f}, {0.3f, 0, 0, 0.9f}};
    themes->RandomColourSource->SetColor(mr::Str(ThemeManager::kColorA), sources[0]);
    themes->RandomColourSource->SetColor(mr::Str(ThemeManager::kColorB), sources[1]);
    themes->RandomColourSource->SetColor(mr::Str(ThemeManager::kColorC), sources[2]);
    bool seen[3] = {};
    // If the three colours are equally likely, the chance that 60 draws miss one of them is below
    // one in a billion, so the last check does not depend on luck in practice.
    for (int i = 0; i < 60; ++i)
    {
        themes->RandomSpriteColour();
        const ColorRGBA c = BackgroundColour();
        bool matched = false;
        for (int k = 0; k < 3; ++k)
            if (c.r == sources[k].r && c.a == sources[k].a)
                seen[k] = matched = true;
        EXPECT_TRUE(matched) << c.r << " " << c.a;
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}
