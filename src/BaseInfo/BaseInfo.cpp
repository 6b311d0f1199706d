#include "BaseInfo/BaseInfo.h"

#include "Util/LogHelper.h"

namespace {

// Stores one ticket from the host. A null pointer with a length, or a
// negative length, cannot be read: the ticket is stored as empty and the
// refusal is logged (which ticket and the length only, never its bytes).
void StoreTicket(UzoBufferCopyPtr& ticket, const char16_t* which, int length, const uint8_t* bytes) {
  if (length < 0 || (length > 0 && bytes == nullptr)) {
    LOG_POINT(u"CBaseInfo::UpdateSSOTicket ticket %s unreadable (length %d, data %s), stored as empty", which,
              length, bytes == nullptr ? u"null" : u"set");
    ticket.SetBytes(nullptr, 0);
    return;
  }
  if (!ticket.SetBytes(bytes, static_cast<uint32_t>(length))) {
    LOG_POINT(u"CBaseInfo::UpdateSSOTicket ticket %s could not be stored (length %d)", which, length);
  }
}

}  // namespace

bool SSOTicketInfo::IsComplete() const { return resultCode != 0 && !ticketA.IsEmpty() && !ticketB.IsEmpty(); }

bool UserInfo::IsComplete() const { return userId != 0 && gameId != 0; }

void CBaseInfo::UpdateSSOTicket(int code, int lengthA, const uint8_t* ticketA, int lengthB,
                                const uint8_t* ticketB) {
  if (code != SSOTicketInfo::kCodeSucceeded && code != SSOTicketInfo::kCodeAccepted) return;
  LOG_POINT(u":OnSSOGetServiceTicketResult :BrispSSO_SUCCESSED");
  m_sso.okFlag = code == SSOTicketInfo::kCodeSucceeded ? 1 : 0;
  m_sso.resultCode = code;
  StoreTicket(m_sso.ticketA, u"A", lengthA, ticketA);
  StoreTicket(m_sso.ticketB, u"B", lengthB, ticketB);
}

void CBaseInfo::SetClientKey(const char16_t* key, int keyIndex) {
  if (key == nullptr) LOG_POINT(u"CBaseInfo::SetClientKey null key, stored as empty");
  m_sso.clientKey = key;  // a null text reads as empty
  m_sso.keyIndex = keyIndex;
}

void CBaseInfo::SetUserInfo(uint64_t userId, uint32_t gameId, uint32_t userValue, const char16_t* heroName) {
  if (heroName == nullptr) LOG_POINT(u"CBaseInfo::SetUserInfo null hero name, stored as empty");
  m_user.userId = userId;
  m_user.gameId = gameId;
  m_user.userValue = userValue;
  m_user.heroName = heroName;  // a null text reads as empty
}

CBaseInfo* GetBaseInfo() {
  static CBaseInfo store;
  return &store;
}
