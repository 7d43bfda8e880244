// libxslt set-up shared by the XSLT layer: one initialisation, the document
// loader that serves only a run's own parameters, the security preferences,
// and the collection of error messages for the call that caused them.
#pragma once

#include <libxslt/security.h>
#include <libxslt/xsltInternals.h>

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
