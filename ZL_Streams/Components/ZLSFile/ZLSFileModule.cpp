// The class table of ZLSFile.so: the file stream, registered in the stream
// transport category, and its two pages.
#include "CZLSPPFile.h"
#include "CZLSPPFileInet.h"
#include "CZLStreamFile.h"
#include "TransportRegistration.h"
#include "platform/object.h"

namespace {

// Passed as a type argument to StreamClassRegistration, so each fact is a static constant; unlike
// the page facts, it also carries kTypeName.
struct FileFacts {
  static constexpr const CLSID& kClsid = CLSID_CZLStreamFile;
  static constexpr const char16_t* kLibrary = u"ZLSFile";
  static constexpr const char16_t* kClassName = u"CZLStreamFile";
  static constexpr const char16_t* kTypeName = u"ZLStreamFile";
  static constexpr const GUID& kLibId = LIBID_ZLSFileLib;
  static constexpr const char16_t* kLibraryName = u"ZLSFile 1.0 Type Library";
};

// kLibrary, kLibId and kLibraryName repeat the values in FileFacts because the classes share one
// type library; a change to one has to be made in all three structs.
struct FilePageFacts {
  static constexpr const CLSID& kClsid = CLSID_CZLSPPFile;
  static constexpr const char16_t* kLibrary = u"ZLSFile";
  static constexpr const char16_t* kClassName = u"CZLSPPFile";
  static constexpr const GUID& kLibId = LIBID_ZLSFileLib;
  static constexpr const char16_t* kLibraryName = u"ZLSFile 1.0 Type Library";
};

struct FileInetPageFacts {
  static constexpr const CLSID& kClsid = CLSID_CZLSPPFileInet;
  static constexpr const char16_t* kLibrary = u"ZLSFile";
  static constexpr const char16_t* kClassName = u"CZLSPPFileInet";
  static constexpr const GUID& kLibId = LIBID_ZLSFileLib;
  static constexpr const char16_t* kLibraryName = u"ZLSFile 1.0 Type Library";
};

// The initializer calls each Registration() during static initialization, so those functions must
// not rely on dynamically initialized globals of other source files. A new class needs an entry
// here besides its facts and its Registration().
const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CZLStreamFile>(FileFacts::kClsid, &CZLStreamFile::Registration()),
    platform::ClassEntryFor<CZLSPPFile>(FilePageFacts::kClsid, &CZLSPPFile::Registration()),
    platform::ClassEntryFor<CZLSPPFileInet>(FileInetPageFacts::kClsid, &CZLSPPFileInet::Registration()),
};

}  // namespace

// Defined here because FileFacts, in the unnamed namespace, can be named only in this source file.
const platform::ClassRegistration& CZLStreamFile::Registration() noexcept {
  return zls_transport::StreamClassRegistration<FileFacts>();
}

const platform::ClassRegistration& CZLSPPFile::Registration() noexcept {
  return zls_transport::PageClassRegistration<FilePageFacts>();
}

const platform::ClassRegistration& CZLSPPFileInet::Registration() noexcept {
  return zls_transport::PageClassRegistration<FileInetPageFacts>();
}

ZL_MODULE_ENTRY_POINTS(kClasses);
