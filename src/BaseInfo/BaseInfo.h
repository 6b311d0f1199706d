// CBaseInfo: the process-wide store of what the host tells the library about
// its signed-in user: the single sign-on result with its two tickets, the
// client key for web shares, and the user record. It lives in memory only;
// values change only through the three setters and nothing clears them.
//
// Input from the host is never trusted to be well formed: a null pointer
// given with a length, a negative length or a null text is stored as empty
// and logged. Tickets and keys are never written to any log.
//
// The store takes no lock: the host writes it from its own thread before it
// starts the operations that read it.
#pragma once

#include <cstdint>

#include "BaseInfo/UzoBufferCopyPtr.h"
#include "uzo/UzoString.h"

// The single sign-on record.
struct SSOTicketInfo {
  // The result code with which a sign-on succeeded in full.
  static constexpr int32_t kCodeSucceeded = 0x1000B01;
  // The other result code that the store accepts.
  static constexpr int32_t kCodeAccepted = 0x201301;

  int32_t okFlag = 0;      // 1 when the last accepted code was kCodeSucceeded
  int32_t resultCode = 0;  // the last accepted result code; 0 before any
  UzoBufferCopyPtr ticketA;
  UzoBufferCopyPtr ticketB;
  CUzoStringW clientKey;   // for web shares
  int32_t keyIndex = 0;    // goes with the client key

  // The result code is not 0 and neither ticket is empty.
  bool IsComplete() const;
};

// The user record.
struct UserInfo {
  uint64_t userId = 0;
  CUzoStringW heroName;    // the user's hero name in the game
  uint32_t gameId = 0;     // the game being streamed
  uint32_t userValue = 0;  // handed on in the data-channel session information
  // Further fields that no operation sets: they stay 0 and empty.
  uint32_t extraValue1 = 0;
  CUzoStringW extraText1;
  CUzoStringW extraText2;
  uint32_t extraValue2 = 0;
  CUzoStringW extraText3;
  uint32_t extraValue3 = 0;

  // The user id is not 0 and the game id is not 0.
  bool IsComplete() const;
};

class CBaseInfo {
 public:
  CBaseInfo() = default;
  CBaseInfo(const CBaseInfo&) = delete;
  CBaseInfo& operator=(const CBaseInfo&) = delete;

  // Accepts only the codes kCodeSucceeded and kCodeAccepted; any other code
  // changes and logs nothing. For an accepted code: logs the sign-on line,
  // sets the OK flag (1 for kCodeSucceeded, else 0) and the result code, and
  // replaces the whole content of each ticket with a copy of its bytes.
  void UpdateSSOTicket(int code, int lengthA, const uint8_t* ticketA, int lengthB, const uint8_t* ticketB);
  void SetClientKey(const char16_t* key, int keyIndex);
  // Sets the user id, game id, user value and hero name; the further fields
  // are not touched.
  void SetUserInfo(uint64_t userId, uint32_t gameId, uint32_t userValue, const char16_t* heroName);

  // The records themselves, for reading; never null.
  SSOTicketInfo* GetSSOTicketInfo() { return &m_sso; }
  UserInfo* GetUserInfo() { return &m_user; }
  // The live-status word: 0, set by nothing.
  uint32_t* GetLiveStatus() { return &m_liveStatus; }

 private:
  SSOTicketInfo m_sso;
  UserInfo m_user;
  uint32_t m_liveStatus = 0;
};

// The one store of the process, constructed on the first call and destroyed
// at process exit.
CBaseInfo* GetBaseInfo();
