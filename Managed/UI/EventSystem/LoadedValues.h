#pragma once
// Scene data is checked once after it is read: an enumeration value past its members (where nothing reading
// it has an answer for one) and a number that is not finite are refused for the field's default, with a
// warning naming the field and its object, so a corrupt file cannot feed NaN into every mesh built from it.
#include <cmath>
#include <cstdint>

#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/ValueTypes.h"

namespace OrvixEngine::UI
{
void WarnRefusedValue(const char* field, Ref<OrvixEngine::Object> owner);

template<class E>
void RefuseOutOfRange(E& value, E last, E fallback, const char* field, Ref<OrvixEngine::Object> owner)
{
    if (static_cast<uint32_t>(value) <= static_cast<uint32_t>(last))
        return;
    value = fallback;
    WarnRefusedValue(field, owner);
}

inline void RefuseNonFinite(float& value, float fallback, const char* field, Ref<OrvixEngine::Object> owner)
{
    if (std::isfinite(value))
        return;
    value = fallback;
    WarnRefusedValue(field, owner);
}

inline void RefuseNonFinite(Vector2& value, Vector2 fallback, const char* field, Ref<OrvixEngine::Object> owner)
{
    if (std::isfinite(value.x) && std::isfinite(value.y))
        return;
    value = fallback;
    WarnRefusedValue(field, owner);
}

inline void RefuseNonFinite(Rect& value, Rect fallback, const char* field, Ref<OrvixEngine::Object> owner)
{
    if (std::isfinite(value.m_XMin) && std::isfinite(value.m_YMin) && std::isfinite(value.m_Width) && std::isfinite(value.m_Height))
        return;
    value = fallback;
    WarnRefusedValue(field, owner);
}
} // namespace OrvixEngine::UI
