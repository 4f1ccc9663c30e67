/*
 * Filters log lines: a line not marked always passes only with verbose logging, and is tagged
 * Verbose for the router.
 */
#include "OperatorLog.h"

namespace ifb {

void OperatorLog::WriteLog(const QString& text, bool always) {
    if (!always && !config_.verboseLog()) return;
    router_.writeLine(always ? LineClass::Always : LineClass::Verbose, text);
}

}  // namespace ifb
