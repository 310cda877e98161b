#include <gtest/gtest.h>

#include "Runtime/Objects/Player/PlayerPause.h"

namespace
{
PlayerPauseState s_Asked = kPlayerRunning;
bool s_Notify = false;
void RecordRequest(PlayerPauseState state, bool notify)
{
    s_Asked = state;
    s_Notify = notify;
}
} // namespace

// A layer below the player asks for a pause: the player's handler decides once it is installed; before, the
// request is the state.
TEST(PlayerPause, RequestsGoToThePlayersHandlerOnceInstalled)
{
    RequestPlayerPause(kPlayerPausedNoFocus, true);
    EXPECT_EQ(GetPlayerPause(), kPlayerPausedNoFocus);

    SetPlayerPauseHandler(&RecordRequest);
    RequestPlayerPause(kPlayerPaused, true);
    EXPECT_EQ(s_Asked, kPlayerPaused);
    EXPECT_TRUE(s_Notify);
    EXPECT_EQ(GetPlayerPause(), kPlayerPausedNoFocus) << "only the handler changes the state";

    SetPlayerPauseHandler(nullptr);
    StorePlayerPauseState(kPlayerRunning);
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);
}
