/*
 * Builds the report as space-separated name=value fields in a fixed order, with "-" where there is
 * nothing to report, as in "level=3 playing=1 input=0 score=120 buttons=-".
 */
#include "Game/Core/GameState.h"

#include "Game/Core/GameFlow.h"
#include "Game/Core/TowerBuilder.h"
#include "Managed/UI/Controls/Selectable.h"

std::string DescribeGameState()
{
    // The stored level counts from 0, the report from 1.
    std::string line = "level=" + std::to_string(TowerBuilder::Level + 1);
    // Between a scene's unloading and the next one's start there is no level flow.
    if (Ref<GameFlow> flow = GameFlow::get_Instance())
        line += std::string(" playing=") + (flow->Playing ? "1" : "0") + " input=" + (flow->InputEnabled ? "1" : "0");
    else
        line += " playing=- input=-";
    line += " score=" + std::to_string(GameFlow::Score) + " buttons=";
    bool first = true;
    if (Ref<OrvixEngine::UI::Selectable::SelectableList> all = OrvixEngine::UI::Selectable::get_allSelectables())
        for (int32_t i = 0; i < all->get_Count(); ++i)
        {
            Ref<OrvixEngine::UI::Selectable> s = all->get_Item(i);
            if (!s || !s->IsActiveComponent() || !s->IsInteractable())
                continue;
            // The comma goes before each name but the first, giving "A,B" for two buttons; if
            // first is still set after the loop, no button qualified.
            line += first ? "" : ",";
            line += s->get_gameObject()->get_name()->ToUtf8();
            first = false;
        }
    if (first)
        line += "-";
    return line;
}
