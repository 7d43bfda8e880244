// libxml2 set-up shared by every part of the XML layer.
#pragma once

#include <libxml/xmlerror.h>

#include <string>

namespace platform::xml {

// Initialises libxml2 once per process and installs the entity loader that
// refuses everything while one of our parses runs. Safe to call often.
void EnsureXmlLibrary();

// While alive, libxml2 reports nothing on this thread's standard error and
// every external entity or DTD that a parse asks for is refused. The first
// error reported is kept for the caller, who decides what to log.
class XmlQuietScope {
 public:
  XmlQuietScope();
  ~XmlQuietScope();
  XmlQuietScope(const XmlQuietScope&) = delete;
  XmlQuietScope& operator=(const XmlQuietScope&) = delete;

  bool HasError() const { return hasError_; }
  int ErrorCode() const { return code_; }
  const std::string& Reason() const { return reason_; }
  int Line() const { return line_; }
  int Column() const { return column_; }

  // libxml2's structured error callback; `context` is the scope.
  static void Record(void* context, xmlErrorPtr error);

 private:
  void* savedStructured_;
  xmlStructuredErrorFunc savedStructuredFunc_;
  void* savedGeneric_;
  xmlGenericErrorFunc savedGenericFunc_;
  bool savedRefuse_;
  bool hasError_ = false;
  int code_ = 0;
  std::string reason_;
  int line_ = 0;
  int column_ = 0;
};

}  // namespace platform::xml
