/*
 * Builds the machine code by hashing the three trimmed parts, and formats a MAC address as hex
 * text.
 */
#include "Util/MachineCode.h"

#include <openssl/evp.h>

CUzoStringA MakeMachineCode(const CUzoStringA& cpu, const CUzoStringA& disk, const CUzoStringA& net) {
  CUzoStringA joined;
  // Each part is a copy, so trimming leaves the caller's strings unchanged.
  for (CUzoStringA part : {cpu, disk, net}) {
    part.Trim(' ');
    joined += part;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // MD5 yields 16 bytes. A failure or any other length returns empty text.
  if (EVP_Digest(joined.GetString(), static_cast<size_t>(joined.GetLength()), digest, &length, EVP_md5(),
                 nullptr) != 1 ||
      length != 16) {
    return CUzoStringA();
  }
  CUzoStringA code;
  for (unsigned int i = 0; i < length; ++i) {
    CUzoStringA pair;
    // A byte 0x0a becomes "0a", so 16 bytes give 32 characters.
    pair.Format("%02x", digest[i]);
    code += pair;
  }
  return code;
}

CUzoStringA FormatMacPart(const uint8_t mac[6]) {
  CUzoStringA part;
  for (int i = 0; i < 6; ++i) {
    CUzoStringA pair;
    // Upper case: 0x0a becomes "0A", and six bytes give 12 characters.
    pair.Format("%02X", mac[i]);
    part += pair;
  }
  return part;
}
