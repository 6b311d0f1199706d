#include "Log.h"

#include <ctime>

#include "win32/win32.h"

namespace livedatachnl {

void LogV(int line, const char16_t* format, uzo::FormatArgList args) {
  tagLogObj record{};
  record.level = 2;
  record.line = line;
  record.threadId = GetCurrentThreadId();
  record.tickCount = GetTickCount();
  record.time = static_cast<int64_t>(std::time(nullptr));
  record.file = u"LiveDataChnl";
  record.function = u"LiveDataChnl";
  UzoLog_DoUzoLogVW(&record, u"", format, args);
}

}  // namespace livedatachnl
