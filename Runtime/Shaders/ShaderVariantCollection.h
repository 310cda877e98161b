#pragma once
// A set of shader variants to prepare before play: per shader, keyword sets with the pass type they are
// drawn with. The graphics settings list the sets to warm up at start-up.
#include <cstdint>
#include <utility>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"
#include "Runtime/Shaders/ShaderKeywords.h"

class Shader;

struct ShaderVariantEntry
{
    ORVIX_DECLARE_SERIALIZE(ShaderVariant)
    // Keyword names separated by spaces, as stored; read into the keyword set.
    CoreString keywordText{kMemShader};
    int32_t passType = 0;
    ShaderKeywordSet keywords;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(keywordText, "keywords");
        transfer.Transfer(passType, "passType");
        if constexpr (TransferFunction::IsReading())
            KeywordSetFromText(keywordText.c_str(), keywords);
    }
};

struct ShaderVariantList
{
    ORVIX_DECLARE_SERIALIZE(ShaderInfo)
    dynamic_array<ShaderVariantEntry> variants{kMemShader};

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.Transfer(variants, "variants"); }
};

class ShaderVariantCollection : public NamedObject
{
    ORVIX_DECLARE_OBJECT(ShaderVariantCollection, NamedObject)
    ~ShaderVariantCollection() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // Shaders in ascending reference order, each with its variants.
    dynamic_array<std::pair<PPtr<Shader>, ShaderVariantList>>& GetShaders() { return m_Shaders; }
    void AddVariant(Shader* shader, int32_t passType, const char* keywords);
    bool IsWarmedUp() const { return m_WarmedUp; }
    void SetWarmedUp() { m_WarmedUp = true; }

private:
    dynamic_array<std::pair<PPtr<Shader>, ShaderVariantList>> m_Shaders{kMemShader};
    bool m_WarmedUp = false;
};
