/* The multidrop output library: drives the seven-segment, alphanumeric and
 * matrix display drivers of a multidrop bus through a serial port, TCP
 * destinations or UDP broadcast.
 *
 * A program opens a port, declares the drivers on it and writes digits,
 * segments, characters and text; the library's worker for the port sends
 * every changed driver. Texts are 8-bit Windows-1252 strings; results are
 * the codes below; nothing is allocated across the interface and nothing
 * is thrown. Every function may be called from any thread. Call
 * zanmdpShutdown before the process exits. */
#ifndef ZANMDP_H
#define ZANMDP_H

#ifdef __cplusplus
extern "C" {
#endif

#define ZANMDP_API __attribute__((visibility("default")))

enum {
  ZANMDP_OK = 0,
  ZANMDP_HORN_RUNNING = 1,    /* zanmdpSetHorn: the running horn keeps its duration */
  ZANMDP_BAD_PARAMETER = 10,  /* a parameter is out of range */
  ZANMDP_BAD_FONT = 11,       /* font not 0..3 */
  ZANMDP_BAD_TEST_TYPE = 12,  /* test type not 0..5 */
  ZANMDP_NO_OUTPUT = 20,      /* no output is open on the port */
  ZANMDP_OPEN_FAILED = 21,    /* the port could not be opened */
  ZANMDP_CLOSE_FAILED = 22,   /* the port could not be closed */
  ZANMDP_NOT_SENT = 23,       /* zanmdpV15SendRTD: the frame was not sent */
  ZANMDP_NO_DRIVER = 30,      /* no driver with that number on the port */
  ZANMDP_DRIVER_DECLARED = 31,
  ZANMDP_BAD_COLUMN = 32,     /* the column lies outside the driver */
  ZANMDP_LOG_FAILED = 40      /* logging is on and the call log could not be written */
};

ZANMDP_API int zanmdpOpenComm(int nPort);
ZANMDP_API int zanmdpCloseComm(int nPort);
ZANMDP_API int zanmdpCloseAllComm(void);
ZANMDP_API int zanmdpOpenTCPPort(int nPort);
ZANMDP_API int zanmdpOpenUDPPort(int nPort);
ZANMDP_API int zanmdpCloseTCPPort(int nPort);
ZANMDP_API int zanmdpCloseUDPPort(int nPort);
/* szAddress: a dotted IPv4 address (exactly three dots), UTF-16. */
ZANMDP_API int zanmdpAddTCPDestination(int nPort, const char16_t* szAddress);
ZANMDP_API int zanmdpAddDrivers(int nPort, int nStartDriver, int nCount, int nColumns,
                                int nFixBoundary);
ZANMDP_API int zanmdpSetAllDriversOff(int nPort);
ZANMDP_API int zanmdpSetDriverOff(int nPort, int nStartDriver, int nCount);
ZANMDP_API int zanmdpSetDimming(int nPort, int nStartDriver, int nCount, int nBright);
ZANMDP_API int zanmdpSetDimLimit(int nPort, int nStartDriver, int nCount, int nLimit);
ZANMDP_API int zanmdpSetDimScale(int nPort, int nDimScale);
ZANMDP_API int zanmdpSetAutodim(int nPort, int nAutodim);
ZANMDP_API int zanmdpSetBreakOptions(int nPort, int nBreakOptions);
ZANMDP_API int zanmdpSetColor(int nPort, int nDriver, int nCount, unsigned char cColor);
ZANMDP_API int zanmdpSetHold(int nPort, int nStartDriver, int nCount, int nHold);
ZANMDP_API int zanmdpSetHorn(int nPort, int nOn, int nDuration);
ZANMDP_API int zanmdpSetSegment(int nPort, int nDriver, int nColumn, int nSegment, int nOn);
ZANMDP_API int zanmdpSetColumn(int nPort, int nDriver, int nColumn, int nCount, int nOn);
ZANMDP_API int zanmdpSetColumnSegments(int nPort, int nDriver, int nColumn, unsigned char cSegments);
ZANMDP_API int zanmdpSetDigit(int nPort, int nDriver, int nColumn, char cDigit);
ZANMDP_API int zanmdpSetDigitString(int nPort, int nDriver, int nColumns, const char* szDigit);
ZANMDP_API int zanmdpSetAlpha(int nPort, int nDriver, int nColumns, char cAlpha);
ZANMDP_API int zanmdpSetAlphaString(int nPort, int nDriver, int nColumns, const char* szAlpha);
ZANMDP_API int zanmdpSetMatrix(int nPort, int nDriver, int nColumns, int nFont, char cData);
ZANMDP_API int zanmdpSetMatrixString(int nPort, int nDriver, int nColumns, int nFont,
                                     const char* szData, char cJustification);
ZANMDP_API int zanmdpV15SendRTD(int nPort, int nDriver, const char* szData);
ZANMDP_API int zanmdpSetTOD(int nPort, int nStartDriver, int nCount, int nValue1, int nValue2,
                            int nValue3, int nValue4);
ZANMDP_API int zanmdpRunTestPattern(int nPort, int nTestType);
ZANMDP_API int zanmdpCreateLog(int nDoLogging);
ZANMDP_API int zanmdpDumpBuffer(int nPort);
/* The frame must hold 20 bytes for kinds 11-18 and 9 for kind 74; only as
 * many are read as byte 0's kind needs. */
ZANMDP_API int zanmdpConvertMdpToRtdTennis(const unsigned char* frame, char* text, int size,
                                           int* court);
/* Closes every output (logged while logging is on), ends logging; 0. The
 * library is then as freshly loaded. */
ZANMDP_API int zanmdpShutdown(void);

#ifdef __cplusplus
}
#endif

#endif /* ZANMDP_H */
