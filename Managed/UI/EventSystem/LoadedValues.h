#pragma once
// Scene data is checked once after it is read: a number that is not finite is refused for the field's default,
// with a warning naming the field and its object, so a corrupt file cannot feed NaN into every mesh built from
// it. Enumerations are kept as read: whatever reads them answers a value past their members.
#include <cmath>
#include <cstdint>

#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/ValueTypes.h"

namespace OrvixEngine::UI
{
void WarnRefusedValue(const char* field, Ref<OrvixEngine::Object> owner);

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
