#pragma once

#include <QLoggingCategory>

// Developer traces, apart from the operator's log pane and from diagnostic
// mode. All are off unless switched on, e.g. QT_LOGGING_RULES="ifb.*=true".
// They never carry the OTA password nor the access point's pass phrase.
namespace ifb {
// "ifb.update": the update's steps, with their times.
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)
// "ifb.tool": the upload tool's start, its output as it arrives, its end.
Q_DECLARE_LOGGING_CATEGORY(lcTool)
// "ifb.records": each record committed to the records file or not, each push
// to the central database and how it ended.
Q_DECLARE_LOGGING_CATEGORY(lcRecords)
// "ifb.wifi": the automatic join's start and end with its result, the way back.
Q_DECLARE_LOGGING_CATEGORY(lcWifi)
// "ifb.station": each unit numbered, taken and given back.
Q_DECLARE_LOGGING_CATEGORY(lcStation)
}  // namespace ifb
