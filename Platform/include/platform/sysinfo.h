// What the about boxes show of the machine and of the system's own files:
// the operating system, user, processor, memory and disk space, the XML
// library, and the version record every module and program carries.
//
// Differences from the system these calls are modelled on: the facts come
// from the Linux system (/etc/os-release, /proc/cpuinfo, sysinfo, statvfs);
// "virtual" memory is the swap space; version records live in an ELF note
// that the build stamps into each module and program.
#pragma once

#include <string>

#include "platform/types.h"

union ULARGE_INTEGER;
using PULARGE_INTEGER = ULARGE_INTEGER*;
using LPDWORD = DWORD*;
using PUINT = UINT*;

// ---- System facts -------------------------------------------------------------------
namespace platform {

// Each answers empty text when the fact cannot be read.
// PRETTY_NAME of the os-release file, else the kernel's name and release.
std::u16string OperatingSystemName(const char* osReleasePath = "/etc/os-release");
std::u16string ProcessorName(const char* cpuInfoPath = "/proc/cpuinfo");
// The effective user's name from the password database.
std::u16string UserName();
// The kernel's name and release ("Linux 6.1.0-18-amd64"), from uname.
std::u16string KernelName();
// The running XML libraries, as "libxml2 <version>, libxslt <version>".
std::u16string XmlLibraryLine();
// The running internet client library, as "libcurl <version>".
std::u16string HttpLibraryLine();

}  // namespace platform

// `size` holds the buffer's size in characters and receives the length with
// the terminator (or the size needed, with ERROR_INSUFFICIENT_BUFFER).
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) noexcept;

struct MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  SIZE_T dwTotalPhys;
  SIZE_T dwAvailPhys;
  SIZE_T dwTotalPageFile;
  SIZE_T dwAvailPageFile;
  SIZE_T dwTotalVirtual;
  SIZE_T dwAvailVirtual;
};
using LPMEMORYSTATUS = MEMORYSTATUS*;
// Physical memory, and swap standing for the virtual and paging figures; 0
// where the system tells nothing.
void GlobalMemoryStatus(LPMEMORYSTATUS status) noexcept;

// Space of the file system holding `folder` (the current folder when null).
BOOL GetDiskFreeSpaceExW(LPCWSTR folder, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                         PULARGE_INTEGER totalFree) noexcept;

// ---- Version records -------------------------------------------------------------------
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BDu;
constexpr DWORD VFT_APP = 1;
constexpr DWORD VFT_DLL = 2;

// The size of the version record of `file`, read from the file without
// loading it; 0 (ERROR_RESOURCE_TYPE_NOT_FOUND) when it carries none.
DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) noexcept;
BOOL GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD size, LPVOID data) noexcept;
// "\" gives the VS_FIXEDFILEINFO, "\VarFileInfo\Translation" the language
// 0x0409 and code page 1252, "\StringFileInfo\040904e4\<name>" a string
// (FileVersion, ProductName, CompanyName, FileDescription, ProductVersion).
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length) noexcept;

// ---- Debug output ---------------------------------------------------------------------
// One line to the platform log.
void OutputDebugStringW(LPCWSTR text) noexcept;
