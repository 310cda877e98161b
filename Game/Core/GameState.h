#pragma once
// The game's state in one line, for the automation's state reports: the level on the ball, whether the ball
// is in play, the run's points, and the buttons a finger can press now (active and interactable). A driver
// that plays at random reads from it whether the game has a way forward.
#include <string>

std::string DescribeGameState();
