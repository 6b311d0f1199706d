// The web share service's targets, in one table that the HTTP helper (which
// reads each target's part of a reply) and the share control (which reports
// each target's outcome to the host) both walk, so that a target's key, its
// kind and its log texts are written once.
//
// Constants only; safe on any thread.
#pragma once

namespace vornic {
namespace share {

// The kinds the host receives through OnHttpShareResult.
enum ShareKind { kKindOther = 0, kKindTarnlet = 1, kKindVessBy = 2, kKindMibble = 4 };

// The log lines a target writes are the shared formats below with the
// target's names put in, so that every target's line reads as its own.
struct ShareTarget {
  const char* key;              // the reply's member, and the request's "type" word
  const char16_t* wideKey;      // the same, as the result object's key and in "json parser %s ..."
  ShareKind kind;
  bool carriesSkey;             // the reply hands a messenger key for the friend share
  const char16_t* resultName;   // "插入%s失败": the target's result could not be kept
  const char16_t* shareName;    // "[Share] HTTP分享,分享到%s，结果数据为空。"
};

// In the order the reply is read and the request type is matched.
inline constexpr ShareTarget kShareTargets[] = {
    {"mibble", u"mibble", kKindMibble, true, u"pRepMibbleData", u"Mibble"},
    {"vessby", u"vessby", kKindVessBy, false, u"pRepVessByData", u"VESSBY"},
    {"tarnlet", u"tarnlet", kKindTarnlet, false, u"pRepTarnletData", u"TARNLET"},
};

}  // namespace share
}  // namespace vornic
