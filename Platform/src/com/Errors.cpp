// System message texts, the HRESULT-carrying exceptions and the boundary
// conversion.
#include <cstdio>
#include <new>

#include "platform/errors.h"

namespace platform {
namespace {

struct MessageText {
  DWORD code;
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

const char16_t* FindMessage(DWORD code) {
  for (const MessageText& entry : kMessages) {
    if (entry.code == code) return entry.text;
  }
  return nullptr;
}

}  // namespace

std::u16string GetSystemMessageText(DWORD code, DWORD) {
  const HRESULT hr = static_cast<HRESULT>(code);
  if (FAILED(hr) && HRESULT_FACILITY(hr) == FACILITY_WIN32) code = HRESULT_CODE(hr);
  const char16_t* text = FindMessage(code);
  if (!text) return {};
  return std::u16string(text) + u"\r\n";
}

const char* ComException::what() const noexcept { return "component exception (HRESULT)"; }

std::u16string ComError::ErrorMessage() const {
  std::u16string text = GetSystemMessageText(static_cast<DWORD>(hr_));
  if (!text.empty()) return text;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "Unknown error #0x%08X", static_cast<unsigned>(hr_));
  return std::u16string(buffer, buffer + std::char_traits<char>::length(buffer));
}

const char* ComError::what() const noexcept { return "COM error (HRESULT)"; }

HRESULT HResultFromCurrentException() noexcept {
  try {
    throw;
  } catch (const ComException& e) {
    return e.Error();
  } catch (const ComError& e) {
    return e.Error();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace platform
