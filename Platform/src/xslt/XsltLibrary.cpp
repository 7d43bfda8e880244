#include "xslt/XsltLibrary.h"

#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltutils.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/registry.h"
#include "platform/xslt.h"

namespace platform::xslt {
namespace {

constexpr std::size_t kMaxMessages = 4096;

thread_local XsltErrors* tCurrent = nullptr;
thread_local std::string tLastFailure;

xsltSecurityPrefsPtr gRunPrefs = nullptr;

// Stylesheets are the project's own but their input is outside data, so a
// transform reaches the documents its run was given and nothing else: no
// file, no URL, no stylesheet module for xsl:include or xsl:import.
xmlDocPtr LoadDocument(const xmlChar* uri, xmlDictPtr, int, void* context, xsltLoadType type) {
  if (type != XSLT_LOAD_DOCUMENT || uri == nullptr || context == nullptr) return nullptr;
  auto* run = static_cast<RunDocuments*>(static_cast<xsltTransformContextPtr>(context)->_private);
  if (run == nullptr) return nullptr;
  return run->Serve(reinterpret_cast<const char*>(uri));
}

// libxslt reports a refused read as an error that fails the whole
// transform, while document() of an unreachable resource is meant to give
// an empty node-set. The transform contexts therefore leave reads to the
// loader (which serves only parameters); compilation, where a refused read
// must fail, refuses them here as well.
xsltSecurityPrefsPtr NewPrefs(bool refuseReads) {
  xsltSecurityPrefsPtr prefs = xsltNewSecurityPrefs();
  if (prefs == nullptr) return nullptr;
  xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
  xsltSetSecurityPrefs(prefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
  xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
  if (refuseReads) {
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
  }
  return prefs;
}

constexpr DWORD kDefaultTimeLimitMs = 10000;
// The clock is read once every so many instructions.
constexpr unsigned kStepsPerClockRead = 1024;

thread_local RunDeadline* tDeadline = nullptr;

// The setting, read at each run so that a change applies to the next one.
long long TimeLimitMilliseconds() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\Platform", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return kDefaultTimeLimitMs;
  DWORD value = 0;
  DWORD type = 0;
  DWORD size = sizeof value;
  const LONG result = RegQueryValueExW(key, u"TransformTimeLimit", nullptr, &type,
                                       reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value)
    return kDefaultTimeLimitMs;
  return value;
}

}  // namespace

RunDeadline::RunDeadline(xsltTransformContextPtr context)
    : context_(context), saved_(tDeadline), limitMs_(TimeLimitMilliseconds()) {
  deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs_);
  if (limitMs_ > 0 && context_ != nullptr) {
    context_->debugStatus = XSLT_DEBUG_RUN;
    tDeadline = this;
  }
}

RunDeadline::~RunDeadline() {
  if (tDeadline == this) tDeadline = saved_;
}

void RunDeadline::Step(xmlNodePtr instruction, xmlNodePtr, xsltTemplatePtr,
                       xsltTransformContextPtr context) {
  RunDeadline* run = tDeadline;
  if (run == nullptr || context != run->context_ || run->expired_) return;
  if (++run->steps_ % kStepsPerClockRead != 0) return;
  if (std::chrono::steady_clock::now() < run->deadline_) return;
  run->expired_ = true;
  xsltTransformError(context, nullptr, instruction,
                     "Stopped at the time limit (TransformTimeLimit).\n");
  context->state = XSLT_STATE_STOPPED;
}

void EnsureXsltLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    xml::EnsureXmlLibrary();
    xsltInit();
    xsltSetGenericErrorFunc(nullptr, &XsltErrors::Report);
    xsltSetLoaderFunc(&LoadDocument);
    // The hook runs only for contexts that ask for it (RunDeadline does).
    struct {
      xsltHandleDebuggerCallback handler;
      xsltAddCallCallback add;
      xsltDropCallCallback drop;
    } hooks = {&RunDeadline::Step, nullptr, nullptr};
    xsltSetDebuggerCallbacks(3, &hooks);
    xsltSetDefaultSecurityPrefs(NewPrefs(true));
    gRunPrefs = NewPrefs(false);
  });
}

xsltSecurityPrefsPtr RunSecurityPrefs() {
  EnsureXsltLibrary();
  return gRunPrefs;
}

XsltErrors::XsltErrors() : saved_(tCurrent) {
  EnsureXsltLibrary();
  tCurrent = this;
}

XsltErrors::~XsltErrors() {
  tCurrent = saved_;
  tLastFailure = failed_ ? Reason() : std::string();
}

void XsltErrors::Attach(xsltTransformContextPtr context) {
  xsltSetTransformErrorFunc(context, this, &XsltErrors::Report);
}

void XsltErrors::Fail(std::string_view why) {
  failed_ = true;
  if (why_.empty()) why_ = why;
}

void XsltErrors::Report(void* context, const char* format, ...) {
  auto* scope = context != nullptr ? static_cast<XsltErrors*>(context) : tCurrent;
  if (scope == nullptr || format == nullptr) return;
  char buffer[1024];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  if (length <= 0) return;
  scope->Add(std::string_view(buffer, std::min<std::size_t>(static_cast<std::size_t>(length),
                                                            sizeof buffer - 1)));
}

void XsltErrors::Add(std::string_view message) {
  if (messages_.size() >= kMaxMessages) return;
  messages_.append(message.substr(0, kMaxMessages - messages_.size()));
}

std::string XsltErrors::Reason() const {
  std::string library = messages_;
  if (library.empty() && quiet_.HasError()) library = quiet_.Reason();
  for (char& c : library)
    if (c == '\n' || c == '\r') c = ' ';
  while (!library.empty() && library.back() == ' ') library.pop_back();
  if (why_.empty()) return library.empty() ? std::string("The transform failed.") : library;
  return library.empty() ? why_ : why_ + " " + library;
}

}  // namespace platform::xslt

namespace platform {

std::string LastXsltFailure() { return xslt::tLastFailure; }

}  // namespace platform
