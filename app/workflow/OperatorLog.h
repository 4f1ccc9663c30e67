#pragma once

#include "LogRouter.h"
#include "LogSink.h"
#include "Operator.h"
#include "RunConfig.h"

namespace ifb {

// The operator's log pane as the operations write to it: verbose lines only
// in diagnostic mode. What reaches the pane also reaches the session log.
class OperatorLog final : public LogSink {
  public:
    OperatorLog(LogRouter& router, const RunConfig& config) : router_(router), config_(config) {}
    void WriteLog(const QString& text, bool always) override;

  private:
    LogRouter& router_;
    const RunConfig& config_;
};

}  // namespace ifb
