#pragma once
// The send tasks of one HART channel that wait for the data link, oldest first. The channel
// owns the queue and appends at the back; the sender takes from the front, and the driver drops
// expired tasks from the front. Touched only on the channel's event-loop thread.

#include <deque>
#include <memory>

#include "communication/TaskBase.h"

namespace tarvel::communication_server::hart_modem {

/// Holds SendHartModemChannelTask objects.
using HartSendQueue = std::deque<std::shared_ptr<TaskBase>>;

}  // namespace tarvel::communication_server::hart_modem
