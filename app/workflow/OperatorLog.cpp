#include "OperatorLog.h"

#include "LogPane.h"

namespace ifb {

void OperatorLog::WriteLog(const QString& text, bool always) {
    if (!always && !config_.verboseLog()) return;
    records_.writeLine(always ? LineClass::Always : LineClass::Verbose, text);
}

}  // namespace ifb
