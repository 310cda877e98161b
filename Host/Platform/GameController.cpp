/*
 * Keeps one process-wide list of connected controllers and the framework's availability flag,
 * which the static methods read and change without a lock.
 */
#include "Host/Platform/GameController.h"

namespace host
{
namespace
{
struct ControllerState
{
    bool available = false;
    std::vector<std::shared_ptr<GCController>> controllers;
};
ControllerState& State()
{
    static ControllerState state;
    return state;
}
} // namespace

bool GCController::FrameworkAvailable() { return State().available; }
void GCController::SetFrameworkAvailable(bool available) { State().available = available; }

// This is the live list: Connect and DisconnectAll invalidate iterators a caller holds on it.
const std::vector<std::shared_ptr<GCController>>& GCController::Controllers() { return State().controllers; }
void GCController::Connect(std::shared_ptr<GCController> controller) { State().controllers.push_back(std::move(controller)); }
void GCController::DisconnectAll() { State().controllers.clear(); }
} // namespace host
