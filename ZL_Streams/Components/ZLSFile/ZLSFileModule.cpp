// The class table of ZLSFile.so: the file stream, registered in the stream
// transport category.
#include "CZLStreamFile.h"
#include "TransportRegistration.h"
#include "platform/object.h"

namespace {

struct FileFacts {
  static constexpr const CLSID& kClsid = CLSID_CZLStreamFile;
  static constexpr const char16_t* kLibrary = u"ZLSFile";
  static constexpr const char16_t* kClassName = u"CZLStreamFile";
  static constexpr const char16_t* kTypeName = u"ZLStreamFile";
  static constexpr const GUID& kLibId = LIBID_ZLSFileLib;
  static constexpr const char16_t* kLibraryName = u"ZLSFile 1.0 Type Library";
};

const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CZLStreamFile>(FileFacts::kClsid, &CZLStreamFile::Registration()),
};

}  // namespace

const platform::ClassRegistration& CZLStreamFile::Registration() noexcept {
  return zls_transport::StreamClassRegistration<FileFacts>();
}

ZL_MODULE_ENTRY_POINTS(kClasses);
