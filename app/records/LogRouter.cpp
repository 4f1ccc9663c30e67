/*
 * Gives each line class its own LogPane. A SourcePane passes line counting and clearing to the
 * operator's single pane. It sends each appended line both to that pane and to the records'
 * current session log, tagged with its class. LogRouter builds four SourcePanes, one per class,
 * and hands them out by class value.
 */
#include "LogRouter.h"

#include "RecordKeeper.h"

namespace ifb {

class LogRouter::SourcePane final : public LogPane {
  public:
    SourcePane(LogPane& operatorPane, RecordKeeper& records, LineClass lineClass)
        : operatorPane_(operatorPane), records_(records), class_(lineClass) {}
    int lineCount() const override { return operatorPane_.lineCount(); }
    void clear() override { operatorPane_.clear(); }
    void appendLine(const QString& text) override {
        operatorPane_.appendLine(text);
        // The records open their session log later than the first lines come.
        records_.sessionLog().write(class_, text);
    }

  private:
    LogPane& operatorPane_;
    RecordKeeper& records_;
    LineClass class_;
};

// The panes are built in the order Always, Verbose, Trace, Tool, because pane() takes the array
// index straight from the LineClass value; that order must follow the enum's values 0 to 3.
LogRouter::LogRouter(LogPane& operatorPane, RecordKeeper& records)
    : panes_{std::make_unique<SourcePane>(operatorPane, records, LineClass::Always),
             std::make_unique<SourcePane>(operatorPane, records, LineClass::Verbose),
             std::make_unique<SourcePane>(operatorPane, records, LineClass::Trace),
             std::make_unique<SourcePane>(operatorPane, records, LineClass::Tool)} {}

LogRouter::~LogRouter() = default;

LogPane& LogRouter::pane(LineClass lineClass) {
    return *panes_[static_cast<size_t>(lineClass)];
}

}  // namespace ifb
