// Export macro of libCommon.so.
#pragma once
#define UZO_API __attribute__((visibility("default")))
