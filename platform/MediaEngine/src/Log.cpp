/*
 * Logs a formatted media engine message as a point-level record of the base library's log, tagged
 * with its line.
 */
#include "Log.h"

namespace mediaengine {

void LogV(int line, const char16_t* format, uzo::FormatArgList args) {
  const tagLogObj record = UzoLog_MakeRecord(uzo::kLogLevelPoint, line, u"MediaEngine", u"MediaEngine");
  UzoLog_DoUzoLogVW(&record, u"", format, args);
}

}  // namespace mediaengine
