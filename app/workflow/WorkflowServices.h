#pragma once

#include <QList>
#include <functional>
#include <memory>

#include "NetworkAdapters.h"
#include "ToolRunner.h"
#include "WifiJoin.h"

namespace ifb {

// What the workflow asks of the PC beyond the board's link; tests put their
// own in.
struct WorkflowServices {
    // The least time the upload tool may run before it counts as hung and is
    // stopped; the limit the update uses is HungToolLimitMs(this, Prog_WAIT_TIME).
    quint32 toolTimeLimitMs = kHungToolMinimumMs;
    // The PC's network adapters as the Wi-Fi check sees them.
    std::function<QList<NetworkAdapter>()> networkAdapters = ListNetworkAdapters;
    // The automatic join to the board's access point and the way back.
    std::shared_ptr<WifiJoin> wifi = std::make_shared<WifiJoin>();
};

}  // namespace ifb
