#pragma once
// The animator state and parameter names the game plays and the content builder writes into the
// controllers: one definition, so a renamed state cannot leave the game playing a state nobody built.
namespace AnimatorStates
{
// The ball's visual: it rests in idle and squashes once in bounce, then returns to idle.
inline constexpr char kIdle[] = "idle";
inline constexpr char kBounce[] = "bounce";
inline constexpr char kBounceTrigger[] = "Bounce";
// The score popups: one state that grows the popup in and fades it back.
inline constexpr char kPopup[] = "popup";
// The unlock markers.
inline constexpr char kUnlock[] = "unlock";
} // namespace AnimatorStates
