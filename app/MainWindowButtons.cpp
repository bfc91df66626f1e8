// The camera head's buttons: the examination core chooses the mechanism at
// the first connection and runs what the buttons ask for; the window runs
// timer 1001 when the buttons are read by property polling.

#include "app/MainWindow.h"

namespace divari {

void DIVUZAV30Eze::FollowCameraButtons()
{
    core_->events().buttonPollingStarted.subscribe([this] {
        timers_->setHandler(WindowTimers::kCameraButtons, [this] { OnCameraButtonTimer(); });
        timers_->start(WindowTimers::kCameraButtons);
    });
}

void DIVUZAV30Eze::OnCameraButtonTimer()
{
    core_->PollCameraButtons();
}

} // namespace divari
