#pragma once

#include <QString>
#include <array>
#include <memory>

#include "LogPane.h"
#include "SessionLog.h"

namespace ifb {

class RecordKeeper;

// Where the log pane's lines go: the operator's pane, and the session log
// file with the class of the source that wrote them. Each source (the
// operations' log, the link's traces, the upload tool's output) writes
// through the pane of its class.
class LogRouter {
  public:
    LogRouter(LogPane& operatorPane, RecordKeeper& records);
    ~LogRouter();
    LogRouter(const LogRouter&) = delete;
    LogRouter& operator=(const LogRouter&) = delete;

    LogPane& pane(LineClass lineClass);
    void writeLine(LineClass lineClass, const QString& text) { AppendLogLine(pane(lineClass), text); }

  private:
    class SourcePane;

    std::array<std::unique_ptr<SourcePane>, 4> panes_;
};

}  // namespace ifb
