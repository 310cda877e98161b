/*
 * Keeps m_Shaders sorted by instance ID, so that AddVariant finds or inserts a shader's entry by
 * binary search and Transfer restores the order whenever references may have changed.
 */
#include "Runtime/Shaders/ShaderVariantCollection.h"

#include <algorithm>

#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"

ShaderVariantCollection::ShaderVariantCollection(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}
ShaderVariantCollection::~ShaderVariantCollection() = default;

void ShaderVariantCollection::AddVariant(Shader* shader, int32_t passType, const char* keywords)
{
    // A null shader is filed under ID 0. A variant added twice is stored twice, as nothing here
    // looks for duplicates.
    const int32_t id = shader ? shader->GetInstanceID() : 0;
    auto at = std::lower_bound(m_Shaders.begin(), m_Shaders.end(), id, [](const auto& e, int32_t key) { return e.first.GetInstanceID() < key; });
    if (at == m_Shaders.end() || at->first.GetInstanceID() != id)
        at = m_Shaders.insert(at, std::make_pair(PPtr<Shader>(id), ShaderVariantList()));
    ShaderVariantEntry variant;
    variant.keywordText = keywords ? keywords : "";
    variant.passType = passType;
    KeywordSetFromText(variant.keywordText.c_str(), variant.keywords);
    at->second.variants.push_back(variant);
}

template<class TransferFunction>
void ShaderVariantCollection::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    StoredMap<PPtr<Shader>, ShaderVariantList> shaders;
    if constexpr (!TransferFunction::IsReading())
        shaders.pairs = m_Shaders;
    transfer.Transfer(shaders, "m_Shaders");
    // Reading and remapping can both give the references other instance IDs, so the stored order
    // no longer holds. Without the sort, lower_bound in AddVariant could miss an existing shader
    // and insert a second entry.
    if constexpr (TransferFunction::IsReading() || TransferIsRemapping<TransferFunction>())
    {
        m_Shaders = shaders.pairs;
        std::stable_sort(m_Shaders.begin(), m_Shaders.end(), [](const auto& a, const auto& b) { return a.first.GetInstanceID() < b.first.GetInstanceID(); });
    }
}

ORVIX_IMPLEMENT_CLASS(ShaderVariantCollection, false)
ORVIX_REGISTER_OBJECT_TRANSFER(ShaderVariantCollection)
