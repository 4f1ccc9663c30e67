/*
 * Maps record outcomes to and from the fixed names kept in records, and maps an update's result
 * plus a cancel flag onto a record outcome.
 */
#include "RecordOutcome.h"

namespace ifb {

QString RecordOutcomeName(RecordOutcome outcome) {
    switch (outcome) {
        case RecordOutcome::Ok:
            return QStringLiteral("ok");
        case RecordOutcome::Aborted:
            return QStringLiteral("aborted");
        case RecordOutcome::Timeout:
            return QStringLiteral("timeout");
        case RecordOutcome::ToolFailed:
            return QStringLiteral("tool_failed");
        case RecordOutcome::Cancelled:
            return QStringLiteral("cancelled");
        case RecordOutcome::Refused:
            return QStringLiteral("refused");
        case RecordOutcome::Current:
            return QStringLiteral("current");
    }
    // Reached only for a value outside the enum. The empty name it gives matches no outcome in
    // RecordOutcomeNamed.
    return {};
}

std::optional<RecordOutcome> RecordOutcomeNamed(const QString& name) {
    // A linear search over the seven outcomes; an unknown or empty name gives nullopt.
    for (RecordOutcome outcome : kRecordOutcomes)
        if (RecordOutcomeName(outcome) == name) return outcome;
    return std::nullopt;
}

RecordOutcome RecordOutcomeOf(UpdateOutcome outcome, bool cancelled) {
    // cancelled wins over any tool result; an out-of-range UpdateOutcome falls through to Aborted.
    if (cancelled) return RecordOutcome::Cancelled;
    switch (outcome) {
        case UpdateOutcome::Ok:
            return RecordOutcome::Ok;
        case UpdateOutcome::Aborted:
            return RecordOutcome::Aborted;
        case UpdateOutcome::TimeOut:
            return RecordOutcome::Timeout;
        case UpdateOutcome::ToolFailed:
            return RecordOutcome::ToolFailed;
    }
    return RecordOutcome::Aborted;
}

}  // namespace ifb
