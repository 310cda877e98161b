#pragma once
// The layer that shows a player's picture: a view whose layer is one plays into that view.
#include <memory>

#include "Host/Media/AVFoundation.h"
#include "Host/Platform/View.h"

namespace host
{
class AVPlayerLayer : public Layer
{
public:
    const std::shared_ptr<AVPlayer>& Player() const { return m_Player; }
    void SetPlayer(const std::shared_ptr<AVPlayer>& player) { m_Player = player; }

private:
    std::shared_ptr<AVPlayer> m_Player;
};
} // namespace host
