// ZLSCommandInfo: one record of a protocol's command table. A protocol owns
// its table (usually a static array) and hands it to every command it
// creates; a command only reads the records and never frees them.
#pragma once

#include "platform/types.h"

struct ZLSCommandInfo {
  LONG lCmdID;          // a _ZlsProtocolIds value
  OLECHAR szName[31];   // readers take at most 30 units, terminated or not
  OLECHAR szDesc[129];  // readers take at most 128 units, terminated or not
  LONG lCategory;
};
