/*
 * Fills the function table with the linked library's exports; an entry not assigned here would
 * stay null, and CallZanMdp would answer 20 for it without calling anything.
 */
#include "ZanMdpFunctions.h"

#include "zanmdp.h"

ZanMdpFunctions DefaultZanMdpFunctions() {
  ZanMdpFunctions functions;
  functions.OpenComm = &zanmdpOpenComm;
  functions.AddDrivers = &zanmdpAddDrivers;
  functions.SetDimming = &zanmdpSetDimming;
  functions.SetAllDriversOff = &zanmdpSetAllDriversOff;
  functions.CloseComm = &zanmdpCloseComm;
  functions.SetDigitString = &zanmdpSetDigitString;
  functions.SetMatrixString = &zanmdpSetMatrixString;
  functions.SetSegment = &zanmdpSetSegment;
  functions.SetColumnSegments = &zanmdpSetColumnSegments;
  functions.Shutdown = &zanmdpShutdown;
  return functions;
}
