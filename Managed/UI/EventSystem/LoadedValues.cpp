/*
 * Logs the warning for a stored number that was refused, naming its field and its owner, or "a UI
 * record" when the owner does not exist.
 */
#include "Managed/UI/EventSystem/LoadedValues.h"

#include "Managed/Engine/Core/Debug.h"
#include "Managed/UI/EventSystem/UIComponent.h"

namespace OrvixEngine::UI
{
void WarnRefusedValue(const char* field, Ref<OrvixEngine::Object> owner)
{
    Ref<String> name = Exists(owner) ? owner->get_name() : mr::Lit<"a UI record">();
    Debug::LogWarning(String::Format(mr::Lit<"The stored {0} of {1} is out of range or not a number; its default is used instead.">(),
                          mr::Str(field), name),
        owner);
}
} // namespace OrvixEngine::UI
