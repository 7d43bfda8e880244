// System message texts, the HRESULT-carrying exceptions and the boundary
// conversion.
#include <cstdio>
#include <new>

#include "platform/errors.h"

namespace platform {
namespace {

// One table serves both Win32 codes and HRESULTs. They cannot collide: the HRESULTs listed are
// failures and have the top bit set, while the Win32 and socket codes are small positive numbers.
struct MessageText {
  DWORD code;
  // Points to a string literal, so it stays valid for the whole run. The text carries no line
  // ending; GetSystemMessageText adds it.
  const char16_t* text;
};

// English wording of the published descriptions. Win32-facility HRESULTs
// are looked up by their Win32 code, so they have no entries of their own.
constexpr MessageText kMessages[] = {
    {ERROR_SUCCESS, u"The operation completed successfully."},
    {1, u"Incorrect function."},
    {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, u"Access is denied."},
    {ERROR_INVALID_HANDLE, u"The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, u"Not enough memory resources are available to process this command."},
    {14, u"Not enough memory resources are available to complete this operation."},
    {ERROR_NO_MORE_FILES, u"There are no more files."},
    {ERROR_SHARING_VIOLATION,
     u"The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION,
     u"The process cannot access the file because another process has locked a portion of the "
     u"file."},
    {ERROR_BAD_NETPATH, u"The network path was not found."},
    {ERROR_FILE_EXISTS, u"The file exists."},
    {ERROR_INVALID_PARAMETER, u"The parameter is incorrect."},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small."},
    {ERROR_MOD_NOT_FOUND, u"The specified module could not be found."},
    {ERROR_ALREADY_EXISTS, u"Cannot create a file when that file already exists."},
    {ERROR_MORE_DATA, u"More data is available."},
    {ERROR_NO_MORE_ITEMS, u"No more data is available."},
    {ERROR_OPERATION_ABORTED,
     u"The I/O operation has been aborted because of either a thread exit or an application "
     u"request."},
    {ERROR_IO_PENDING, u"Overlapped I/O operation is in progress."},
    {ERROR_LOGON_FAILURE, u"The user name or password is incorrect."},
    {ERROR_INVALID_THREAD_ID, u"The thread identifier is invalid."},
    {RPC_S_SERVER_UNAVAILABLE, u"The RPC server is unavailable."},
    {ERROR_NOT_ENOUGH_QUOTA, u"Not enough quota is available to process this command."},
    {WSAEINTR, u"A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {WSAEBADF, u"The file handle supplied is not valid."},
    {WSAEACCES,
     u"An attempt was made to access a socket in a way forbidden by its access permissions."},
    {WSAEFAULT, u"The system detected an invalid pointer address in attempting to use a pointer "
                u"argument in a call."},
    {WSAEINVAL, u"An invalid argument was supplied."},
    {WSAEMFILE, u"Too many open sockets."},
    {WSAEWOULDBLOCK, u"A non-blocking socket operation could not be completed immediately."},
    {WSAEINPROGRESS, u"A blocking operation is currently executing."},
    {WSAEALREADY, u"An operation was attempted on a non-blocking socket that already had an "
                  u"operation in progress."},
    {WSAENOTSOCK, u"An operation was attempted on something that is not a socket."},
    {WSAEDESTADDRREQ, u"A required address was omitted from an operation on a socket."},
    {WSAEMSGSIZE, u"A message sent on a datagram socket was larger than the internal message "
                  u"buffer or some other network limit, or the buffer used to receive a datagram "
                  u"into was smaller than the datagram itself."},
    {WSAEPROTOTYPE, u"A protocol was specified in the socket function call that does not support "
                    u"the semantics of the socket type requested."},
    {WSAENOPROTOOPT, u"An unknown, invalid, or unsupported option or level was specified in a "
                     u"getsockopt or setsockopt call."},
    {WSAEPROTONOSUPPORT, u"The requested protocol has not been configured into the system, or no "
                         u"implementation for it exists."},
    {WSAESOCKTNOSUPPORT,
     u"The support for the specified socket type does not exist in this address family."},
    {WSAEOPNOTSUPP,
     u"The attempted operation is not supported for the type of object referenced."},
    {WSAEAFNOSUPPORT, u"An address incompatible with the requested protocol was used."},
    {WSAEADDRINUSE, u"Only one usage of each socket address (protocol/network address/port) is "
                    u"normally permitted."},
    {WSAEADDRNOTAVAIL, u"The requested address is not valid in its context."},
    {WSAENETDOWN, u"A socket operation encountered a dead network."},
    {WSAENETUNREACH, u"A socket operation was attempted to an unreachable network."},
    {WSAENETRESET, u"The connection has been broken due to keep-alive activity detecting a "
                   u"failure while the operation was in progress."},
    {WSAECONNABORTED,
     u"An established connection was aborted by the software in your host machine."},
    {WSAECONNRESET, u"An existing connection was forcibly closed by the remote host."},
    {WSAENOBUFS, u"An operation on a socket could not be performed because the system lacked "
                 u"sufficient buffer space or because a queue was full."},
    {WSAEISCONN, u"A connect request was made on an already connected socket."},
    {WSAENOTCONN, u"A request to send or receive data was disallowed because the socket is not "
                  u"connected and (when sending on a datagram socket using a sendto call) no "
                  u"address was supplied."},
    {WSAESHUTDOWN, u"A request to send or receive data was disallowed because the socket had "
                   u"already been shut down in that direction with a previous shutdown call."},
    {WSAETIMEDOUT, u"A connection attempt failed because the connected party did not properly "
                   u"respond after a period of time, or established connection failed because "
                   u"connected host has failed to respond."},
    {WSAECONNREFUSED,
     u"No connection could be made because the target machine actively refused it."},
    {WSAEHOSTUNREACH, u"A socket operation was attempted to an unreachable host."},
    {WSASYSNOTREADY, u"WSAStartup cannot function at this time because the underlying system it "
                     u"uses to provide network services is currently unavailable."},
    {WSANOTINITIALISED, u"Either the application has not called WSAStartup, or WSAStartup failed."},
    {WSASYSCALLFAILURE, u"A system call that should never fail has failed."},
    {WSAHOST_NOT_FOUND, u"No such host is known."},
    {WSATRY_AGAIN, u"This is usually a temporary error during hostname resolution and means that "
                   u"the local server did not receive a response from an authoritative server."},
    {WSANO_RECOVERY, u"A non-recoverable error occurred during a database lookup."},
    {WSANO_DATA,
     u"The requested name is valid, but no data of the requested type was found."},
    {static_cast<DWORD>(E_NOTIMPL), u"Not implemented"},
    {static_cast<DWORD>(E_NOINTERFACE), u"No such interface supported"},
    {static_cast<DWORD>(E_POINTER), u"Invalid pointer"},
    {static_cast<DWORD>(E_ABORT), u"Operation aborted"},
    {static_cast<DWORD>(E_FAIL), u"Unspecified error"},
    {static_cast<DWORD>(E_UNEXPECTED), u"Catastrophic failure"},
    {static_cast<DWORD>(E_PENDING),
     u"The data necessary to complete this operation is not yet available."},
    {static_cast<DWORD>(CLASS_E_NOAGGREGATION),
     u"Class does not support aggregation (or class object is remote)"},
    {static_cast<DWORD>(CLASS_E_CLASSNOTAVAILABLE), u"ClassFactory cannot supply requested class"},
    {static_cast<DWORD>(REGDB_E_CLASSNOTREG), u"Class not registered"},
    {static_cast<DWORD>(CO_E_CLASSSTRING), u"Invalid class string"},
    {static_cast<DWORD>(CONNECT_E_NOCONNECTION),
     u"There is no connection for this connection ID."},
    {static_cast<DWORD>(CONNECT_E_CANNOTCONNECT),
     u"The sink does not support the interface required by this connection point."},
    {static_cast<DWORD>(DISP_E_UNKNOWNINTERFACE), u"Unknown interface."},
    {static_cast<DWORD>(DISP_E_MEMBERNOTFOUND), u"Member not found."},
    {static_cast<DWORD>(DISP_E_PARAMNOTFOUND), u"Parameter not found."},
    {static_cast<DWORD>(DISP_E_TYPEMISMATCH), u"Type mismatch."},
    {static_cast<DWORD>(DISP_E_UNKNOWNNAME), u"Unknown name."},
    {static_cast<DWORD>(DISP_E_BADVARTYPE), u"Bad variable type."},
    {static_cast<DWORD>(DISP_E_EXCEPTION), u"Exception occurred."},
    {static_cast<DWORD>(DISP_E_OVERFLOW), u"Out of present range."},
    {static_cast<DWORD>(DISP_E_BADINDEX), u"Invalid index."},
    {static_cast<DWORD>(DISP_E_ARRAYISLOCKED), u"Memory is locked."},
    {static_cast<DWORD>(DISP_E_BADPARAMCOUNT), u"Invalid number of parameters."},
    {static_cast<DWORD>(DISP_E_PARAMNOTOPTIONAL), u"Parameter not optional."},
    {static_cast<DWORD>(TYPE_E_ELEMENTNOTFOUND), u"Element not found."},
    {static_cast<DWORD>(RPC_E_DISCONNECTED),
     u"The object invoked has disconnected from its clients."},
    {static_cast<DWORD>(STG_E_INVALIDFUNCTION), u"Unable to perform requested operation."},
    {static_cast<DWORD>(STG_E_READFAULT), u"A disk error occurred during a read operation."},
};

// Expects a code already reduced by GetSystemMessageText: a Win32-facility HRESULT passed in
// directly would find nothing.
const char16_t* FindMessage(DWORD code) {
  // The entries are not in numeric order (E_UNEXPECTED stands before E_PENDING, for one), so a
  // binary search would miss some. New entries can go anywhere, but of two with the same code only
  // the first is ever found.
  for (const MessageText& entry : kMessages) {
    if (entry.code == code) return entry.text;
  }
  // Null means the code has no entry. It stays distinct from ERROR_SUCCESS, which has a text of
  // its own.
  return nullptr;
}

}  // namespace

// Accepts a plain Win32 code or an HRESULT stored in a DWORD. The second argument has no effect on
// the result, which is in English whatever is passed.
std::u16string GetSystemMessageText(DWORD code, DWORD) {
  // The signed view is needed because FAILED tests for a negative value, and a DWORD never is.
  const HRESULT hr = static_cast<HRESULT>(code);
  // Strips the wrapper of a Win32 error: 0x80070005 has facility 7 and becomes 5, "Access is
  // denied.". In the same way E_OUTOFMEMORY, 0x8007000E, becomes 14 and finds its text there.
  // Plain Win32 codes are not negative and pass unchanged, as do HRESULTs of other facilities,
  // which are matched by their full value.
  if (FAILED(hr) && HRESULT_FACILITY(hr) == FACILITY_WIN32) code = HRESULT_CODE(hr);
  const char16_t* text = FindMessage(code);
  // An empty result is the signal for an unknown code; ComError::ErrorMessage depends on it to
  // choose its fallback.
  if (!text) return {};
  // The line ending matches the form in which Windows delivers system messages, so a caller that
  // puts the text inside a sentence has to trim it.
  return std::u16string(text) + u"\r\n";
}

// A fixed literal, since what() may neither throw nor return memory that has to be freed. The
// actual code is available from Error().
const char* ComException::what() const noexcept { return "component exception (HRESULT)"; }

// Builds the text anew on each call from the stored HRESULT. The result is an allocated string, so
// this can throw std::bad_alloc, unlike what().
std::u16string ComError::ErrorMessage() const {
  std::u16string text = GetSystemMessageText(static_cast<DWORD>(hr_));
  // Table texts are returned with their trailing line break, while the fallback below has none.
  if (!text.empty()) return text;
  // The longest output is 17 characters of fixed text, 8 hexadecimal digits and the terminator, 26
  // bytes in all, so 32 is enough. Recheck this when changing the format.
  char buffer[32];
  // %08X pads to eight digits and takes an unsigned argument, hence the cast. An HRESULT
  // 0x80041234 without an entry gives "Unknown error #0x80041234".
  std::snprintf(buffer, sizeof buffer, "Unknown error #0x%08X", static_cast<unsigned>(hr_));
  // Widening each char to char16_t is a correct conversion only because the formatted text is pure
  // ASCII. The length stops at the terminator, so the unused rest of the buffer is left out.
  return std::u16string(buffer, buffer + std::char_traits<char>::length(buffer));
}

const char* ComError::what() const noexcept { return "COM error (HRESULT)"; }

// Turns the exception being handled into an HRESULT, so that one list of handlers can serve many
// catch blocks. Call it only from inside a catch block, or from a function called by one.
HRESULT HResultFromCurrentException() noexcept {
  try {
    // Rethrows the current exception so that the handlers below can sort it by type. With no
    // exception being handled, a bare throw calls std::terminate.
    throw;
  } catch (const ComException& e) {
    // The two HRESULT-carrying types keep their exact code, so a failure thrown deep inside
    // reaches the caller unchanged.
    return e.Error();
  } catch (const ComError& e) {
    return e.Error();
  } catch (const std::bad_alloc&) {
    // Also catches types derived from std::bad_alloc, such as std::bad_array_new_length. A failed
    // VariantCopy in a Variant copy constructor arrives here too, as it is thrown as
    // std::bad_alloc.
    return E_OUTOFMEMORY;
  } catch (...) {
    // Must stay last. Whatever else was thrown, a std::system_error or std::length_error for
    // instance, loses its details and becomes E_FAIL, because this noexcept function may let
    // nothing escape.
    return E_FAIL;
  }
}

}  // namespace platform
