/*
 * Writes one formatted entry at the point log level, tagged with the calling line, into the base
 * library's log.
 */
#include "Log.h"



namespace livedatachnl {

void LogV(int line, const char16_t* format, uzo::FormatArgList args) {
  const tagLogObj record = UzoLog_MakeRecord(uzo::kLogLevelPoint, line, u"LiveDataChnl", u"LiveDataChnl");
  UzoLog_DoUzoLogVW(&record, u"", format, args);
}

}  // namespace livedatachnl
