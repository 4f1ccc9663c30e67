#pragma once

#include <QString>
#include <array>
#include <optional>

#include "Operator.h"

namespace ifb {

// How a unit ended, as its record keeps it.
enum class RecordOutcome { Ok, Aborted, Timeout, ToolFailed, Cancelled, Refused, Current };

// Every outcome, in the order the history's filter offers them.
inline constexpr std::array<RecordOutcome, 7> kRecordOutcomes{
    RecordOutcome::Ok,        RecordOutcome::Aborted, RecordOutcome::Timeout, RecordOutcome::ToolFailed,
    RecordOutcome::Cancelled, RecordOutcome::Refused, RecordOutcome::Current};

// The name the records file, its CSV export and the central copy keep in the
// column "outcome"; scripts and reports rely on these names.
QString RecordOutcomeName(RecordOutcome outcome);
std::optional<RecordOutcome> RecordOutcomeNamed(const QString& name);

// An update's outcome as its record keeps it: a stop that changed nothing on
// the board counts as cancelled whatever the tool said.
RecordOutcome RecordOutcomeOf(UpdateOutcome outcome, bool cancelled);

}  // namespace ifb
