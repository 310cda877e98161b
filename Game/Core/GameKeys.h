#pragma once
// The player-preference keys the game stores under.
namespace GameKeys
{
inline constexpr char kLevel[] = "Level";
inline constexpr char kBestScore[] = "BestScore";
inline constexpr char kCoins[] = "Coins";
inline constexpr char kUnlockedCount[] = "UnlockedCount";
inline constexpr char kGamesPlayed[] = "GamesPlayed";
inline constexpr char kSkin[] = "Skin";
inline constexpr char kSkin2[] = "Skin2";
inline constexpr char kLocalisationColumn[] = "LocalisationColumn";
} // namespace GameKeys
