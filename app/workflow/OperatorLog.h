#pragma once

#include "LogSink.h"
#include "Operator.h"
#include "RecordKeeper.h"
#include "RunConfig.h"

namespace ifb {

// The operator's log pane as the operations write to it: verbose lines only
// in diagnostic mode. What reaches the pane also reaches the session log.
class OperatorLog final : public LogSink {
  public:
    OperatorLog(RecordKeeper& records, const RunConfig& config) : records_(records), config_(config) {}
    void WriteLog(const QString& text, bool always) override;

  private:
    RecordKeeper& records_;
    const RunConfig& config_;
};

}  // namespace ifb
