// libxslt set-up shared by the XSLT layer: one initialisation, the document
// loader that serves only a run's own parameters, the security preferences,
// and the collection of error messages for the call that caused them.
#pragma once

#include <libxslt/security.h>
#include <libxslt/xsltInternals.h>

#include <chrono>
#include <string>
#include <string_view>

#include "xml/XmlLibrary.h"

namespace platform::xslt {

// What a transform context's `_private` points at: the documents that run
// may load. The loader hands each one over to libxslt, which frees it with
// the context.
class RunDocuments {
 public:
  // The document for an "xslt-param:" URI of this run, or null.
  virtual xmlDocPtr Serve(std::string_view uri) noexcept = 0;

 protected:
  ~RunDocuments() = default;
};

inline constexpr std::string_view kParameterScheme = "xslt-param:";

// Initialises libxml2 and libxslt once per process and installs the loader,
// the error routing and the default (compilation) security preferences.
void EnsureXsltLibrary();

// Security preferences for a transform context: no file or folder is
// written, nothing is sent to the network. Reads are left to the loader.
xsltSecurityPrefsPtr RunSecurityPrefs();

// Bounds the work of one transform: the run is stopped, its context put in
// the stopped state with a message, once it has taken longer than the
// setting "TransformTimeLimit" under HKLM\Software\Zanovar\Platform allows
// (REG_DWORD, milliseconds; 10 seconds without it, no bound at 0). A
// stylesheet from a rule file can recurse exponentially within the
// library's template depth limit, which only catches deep recursion. The
// deadline is checked as the run steps from instruction to instruction.
class RunDeadline {
 public:
  // Watches `context` (on this thread) from now on.
  explicit RunDeadline(xsltTransformContextPtr context);
  ~RunDeadline();
  RunDeadline(const RunDeadline&) = delete;
  RunDeadline& operator=(const RunDeadline&) = delete;

  // Whether the run was stopped for time, and the limit it ran into.
  bool Expired() const { return expired_; }
  long long LimitMilliseconds() const { return limitMs_; }

  // libxslt's per-instruction hook.
  static void Step(xmlNodePtr instruction, xmlNodePtr, xsltTemplatePtr,
                   xsltTransformContextPtr context);

 private:
  xsltTransformContextPtr context_;
  RunDeadline* saved_;
  long long limitMs_;
  std::chrono::steady_clock::time_point deadline_;
  unsigned steps_ = 0;
  bool expired_ = false;
};

// While alive, every message libxslt or libxml2 reports on this thread is
// collected here instead of reaching standard error. On destruction the
// messages (or none, after a success) become this thread's LastXsltFailure.
class XsltErrors {
 public:
  XsltErrors();
  ~XsltErrors();
  XsltErrors(const XsltErrors&) = delete;
  XsltErrors& operator=(const XsltErrors&) = delete;

  // Routes a transform context's messages here.
  void Attach(xsltTransformContextPtr context);
  // Marks the call as failed for `why` (kept with the library's messages).
  void Fail(std::string_view why);
  void Succeeded() { failed_ = false; }

  // libxslt's error callback; `context` is the scope (or null for the
  // thread's current one).
  [[gnu::format(printf, 2, 3)]] static void Report(void* context, const char* format, ...);

 private:
  void Add(std::string_view message);
  std::string Reason() const;

  xml::XmlQuietScope quiet_;
  XsltErrors* saved_;
  std::string why_;
  std::string messages_;
  bool failed_ = true;
};

}  // namespace platform::xslt
