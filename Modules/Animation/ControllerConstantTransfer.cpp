/*
 * Rewrites the clip identifiers in a state's blend tree nodes in place, using the leaf-info tables
 * read with older states.
 */
#include "Modules/Animation/ControllerConstantTransfer.h"

namespace orvix::animation
{
void RemapLeafClipIDs(kinetra::StateConstant& state, const kinetra::LeafInfoConstant* leafInfo, uint32_t leafInfoCount)
{
    if (leafInfo == nullptr || leafInfoCount == 0 || state.m_BlendTreeConstantArray.IsNull())
        return;
    for (uint32_t b = 0; b < state.m_BlendTreeCount; ++b)
    {
        kinetra::BlendTreeConstant* tree = state.m_BlendTreeConstantArray[b].Get();
        if (tree == nullptr || tree->m_NodeArray.IsNull())
            continue;
        for (uint32_t n = 0; n < tree->m_NodeCount; ++n)
        {
            kinetra::BlendTreeNodeConstant* node = tree->m_NodeArray[n].Get();
            if (node == nullptr)
                continue;
            // Kept apart from the result so that a remapped value is not matched again. With
            // offset 10 and identifiers 7 and 9, a node holding 9 becomes 11; an identifier found
            // in no entry stays unchanged.
            const uint32_t asRead = node->m_ClipID;
            uint32_t remapped = asRead;
            for (uint32_t k = 0; k < leafInfoCount; ++k)
            {
                const kinetra::LeafInfoConstant& entry = leafInfo[k];
                for (uint32_t l = 0; l < entry.m_Count && !entry.m_IDArray.IsNull(); ++l)
                    if (entry.m_IDArray[l] == asRead)
                        remapped = entry.m_IndexOffset + l;
            }
            node->m_ClipID = remapped;
        }
    }
}
} // namespace orvix::animation
