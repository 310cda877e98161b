/*
 * Hands out a preload list's contents as instance IDs and names. The asset lookup reaches the rest
 * of the engine through a function pointer, set when the class is initialised and cleared when it
 * is cleaned up.
 */
#include "Runtime/Objects/Player/StartupManagers.h"

PreloadData::PreloadData(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode), m_Assets(kMemDynamicArray), m_Dependencies(label) {}
PreloadData::~PreloadData() {}

void PreloadData::GetDependencyNames(dynamic_array<CoreString>& out) const
{
    out.clear();
    for (const ConstantString& name : m_Dependencies)
        out.push_back(CoreString(name.c_str(), kMemTempAlloc));
}

void PreloadData::GetAssetList(dynamic_array<int32_t>& out) const
{
    out.clear();
    for (const PPtr<Object>& asset : m_Assets)
        out.push_back(asset.GetInstanceID());
}

namespace
{
void CopyPreloadAssets(Object* object, dynamic_array<int32_t>& out)
{
    // An object of another class leaves the output untouched, not even cleared.
    if (PreloadData* preload = dynamic_object_cast<PreloadData>(object))
        preload->GetAssetList(out);
}
void PreloadDataClassInitialize() { SetPreloadAssetListFunction(&CopyPreloadAssets); }
void PreloadDataClassCleanup() { SetPreloadAssetListFunction(nullptr); }
} // namespace

ORVIX_IMPLEMENT_CLASS_WITH(PreloadData, &PreloadDataClassInitialize, nullptr, &PreloadDataClassCleanup, true)
