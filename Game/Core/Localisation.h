#pragma once
// The player's language: one text table (a line per key, the key and nine language cells, each in double
// quotes, comma-separated, "" for a quote), the column chosen once from the system language; and the
// label component that fills itself from a key.
#include "Game/Core/Singletons.h"
#include "Managed/Engine/Core/Gradient.h"

class Localisation : public PrefabSingleton<Localisation>
{
    MR_CLASS(Localisation, PrefabSingleton<Localisation>)
    typedef System::Collections::Generic::Dictionary<Ref<String>, Ref<String>> Table;
    static const char kResourcePath[];
    static const char kMissingText[];

    Ref<Table> m_Table;
    int32_t m_Column;

    Ref<String> Get(Ref<String> key);
    Ref<String> Get(Ref<String> key, Ref<String> a);
    Ref<String> Get(Ref<String> key, Ref<String> a, Ref<String> b);
    int32_t get_LanguageIndex() { return m_Column; }

    // The column of a system language (the engine's language numbers).
    static int32_t ColumnOf(int32_t systemLanguage);
    // Reads a table's text into the table, skipping (with a warning) a line that repeats a key or has no
    // cell for the column.
    void LoadText(Ref<String> text, int32_t column);

private:
    void Load();
    Ref<String> Entry(Ref<String> key);
};

// A label object's text goes to its Text component; an object without one (or none at all) shows nothing.
void SetLabelText(mr::Ref<OrvixEngine::GameObject> label, mr::Ref<System::String> text);

class LocalisedLabel : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(LocalisedLabel, OrvixEngine::MonoBehaviour)
    Ref<String> Key;
    Ref<String> Argument;
    bool UpperCase;
    // When set, the label takes a colour from the gradient at a random point at every refresh.
    bool RandomColour;
    Ref<OrvixEngine::Gradient> ColourGradient;

    void Start() { Refresh(); }
    void Refresh();

private:
    // The argument in place of its placeholder, then the case.
    static Ref<String> Finish(Ref<String> text, Ref<String> argument, bool upperCase);
};
