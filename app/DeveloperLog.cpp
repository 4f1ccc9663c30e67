#include "DeveloperLog.h"

namespace ifb {
// Below warnings nothing shows until a rule switches the category on.
Q_LOGGING_CATEGORY(lcUpdate, "ifb.update", QtWarningMsg)
Q_LOGGING_CATEGORY(lcTool, "ifb.tool", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRecords, "ifb.records", QtWarningMsg)
Q_LOGGING_CATEGORY(lcWifi, "ifb.wifi", QtWarningMsg)
Q_LOGGING_CATEGORY(lcStation, "ifb.station", QtWarningMsg)
}  // namespace ifb
