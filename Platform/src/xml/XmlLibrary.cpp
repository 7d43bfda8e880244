#include "xml/XmlLibrary.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <mutex>

namespace platform::xml {
namespace {

thread_local bool tRefuseExternal = false;
xmlExternalEntityLoader gPreviousLoader = nullptr;

// Documents are outside input: an entity or DTD they name must never pull a
// file or a URL into the tree. Other libxml2 users in the process (the
// stylesheet loader) keep the loader they had.
xmlParserInputPtr GuardedEntityLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
  if (tRefuseExternal || gPreviousLoader == nullptr) return nullptr;
  return gPreviousLoader(url, id, ctxt);
}

void Silent(void*, const char*, ...) {}

void SilentStructured(void*, xmlErrorPtr) {}

}  // namespace

void EnsureXmlLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    gPreviousLoader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(GuardedEntityLoader);
    // Threads created later start silent too; the callers decide what to log.
    xmlThrDefSetGenericErrorFunc(nullptr, Silent);
    xmlThrDefSetStructuredErrorFunc(nullptr, SilentStructured);
  });
}

XmlQuietScope::XmlQuietScope()
    : savedStructured_(xmlStructuredErrorContext),
      savedStructuredFunc_(xmlStructuredError),
      savedGeneric_(xmlGenericErrorContext),
      savedGenericFunc_(xmlGenericError),
      savedRefuse_(tRefuseExternal) {
  EnsureXmlLibrary();
  xmlSetStructuredErrorFunc(this, &XmlQuietScope::Record);
  xmlSetGenericErrorFunc(nullptr, Silent);
  tRefuseExternal = true;
}

XmlQuietScope::~XmlQuietScope() {
  tRefuseExternal = savedRefuse_;
  xmlSetGenericErrorFunc(savedGeneric_, savedGenericFunc_);
  xmlSetStructuredErrorFunc(savedStructured_, savedStructuredFunc_);
}

void XmlQuietScope::Record(void* context, xmlErrorPtr error) {
  auto* self = static_cast<XmlQuietScope*>(context);
  if (self == nullptr || error == nullptr || self->hasError_) return;
  if (error->level == XML_ERR_WARNING) return;
  self->hasError_ = true;
  self->code_ = error->code != 0 ? error->code : 1;
  self->reason_ = error->message != nullptr ? error->message : "XML error";
  while (!self->reason_.empty() && (self->reason_.back() == '\n' || self->reason_.back() == '\r'))
    self->reason_.pop_back();
  self->line_ = error->line;
  self->column_ = error->int2;
}

}  // namespace platform::xml
