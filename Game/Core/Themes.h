#pragma once
// The level's colour scheme: palette materials copied into the shared materials the tower, the effects and
// the background draw with, a blend of one material down the tower while playing, and the fever scheme.
// Colours are the three tower properties A, B and C; a copy writes B, C, then A.
#include "Game/Core/Singletons.h"
#include "Managed/Engine/Shaders/Shaders.h"
#include "Managed/Engine/Sprites/Sprites.h"

class ThemeManager : public SceneSingleton<ThemeManager>
{
    MR_CLASS(ThemeManager, SceneSingleton<ThemeManager>)
    typedef System::Collections::Generic::List<OrvixEngine::Material> MaterialList;
    typedef Ref<OrvixEngine::Material> MaterialRef;
    static const int32_t kThemeCount = 9;
    static const char kColorA[];
    static const char kColorB[];
    static const char kColorC[];

    // Scene content.
    MaterialRef MainMaterial;
    Ref<MaterialList> MainPalettes;
    MaterialRef Target2, Target3, Target4;
    Ref<MaterialList> Palettes2, Palettes3, Palettes4;
    MaterialRef BlendTarget;
    Ref<MaterialList> BlendStartPalettes, BlendEndPalettes;
    MaterialRef MirrorMaterial, FeverMaterial;
    MaterialRef Accent1, Accent2;
    Ref<OrvixEngine::SpriteRenderer> Background;
    MaterialRef RandomColourSource;

    // Run time.
    int32_t ThemeOffset;
    bool FeverIsOn;

    void ctor();
    void Start() { ApplyTheme(); }
    void Update();
    void ApplyTheme();
    void NextTheme();
    void FeverOn();
    void FeverOff();
    void RandomSpriteColour();

private:
    void Apply(int32_t theme);
    void FollowMainColourC(bool background);
};
