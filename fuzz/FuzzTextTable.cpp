// The game's text table as the localisation loads it: any text, any column. The first byte picks the
// column (0-15, past the nine cells too) and whether the rest is raw UTF-16 units (bit 4) or UTF-8. Lines
// that repeat a key or lack the column are skipped with a warning; a crash, a read past a string or a
// managed exception out of the load is a fault.
#include <cstdint>

#include "Game/Core/Localisation.h"
#include "fuzz/FuzzManagedText.h"

namespace
{
// The warnings go nowhere: the engine's log is not part of this target.
void DiscardLog(int32_t, System::String*, System::Object*) {}
const bool s_LogRegistered = mr::RegisterInternalCall("OrvixEngine.DebugLogHandler::Internal_Log", mr::InternalCallEntryPoint<&DiscardLog>());
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static_cast<void>(s_LogRegistered);
    mr::EnsureThreadAttached();
    const int32_t column = data[0] & 15;
    Ref<Localisation> table = mr::New<Localisation>();
    table->LoadText(FuzzManagedString(data + 1, size - 1, (data[0] & 16) != 0), column);
    // Every stored cell is read through, so that a cell cut past its line shows under the sanitizers.
    Ref<Localisation::Table> stored = table->m_Table;
    Ref<System::Array<Ref<String>>> keys = mr::NewArray<Ref<String>>(stored->get_Count());
    stored->get_Keys()->CopyTo(keys, 0);
    size_t units = 0;
    for (int32_t i = 0; i < keys->get_Length(); ++i)
        units += (*keys)[i]->ToUtf8().size() + stored->get_Item((*keys)[i])->ToUtf8().size();
    volatile size_t seen = units;
    static_cast<void>(seen);
    return 0;
}
