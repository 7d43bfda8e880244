#include "file_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/unicode.h"
#include "registry_support.h"
#include "stream_test_support.h"

namespace zlsfile_test {

FileStream MakeFileStream() {
  FileStream made;
  platform::ComObject<CZLStreamFile>* object = nullptr;
  EXPECT_EQ(platform::ComObject<CZLStreamFile>::CreateInstance(&object), S_OK);
  if (!object) return made;
  object->InternalQueryInterface(IID_IZLStreamFile, made.stream.ReleaseAndGetVoidAddressOf());
  made.object = object;
  // Generous: a stop that should succeed must not be taken for a hang on a
  // loaded machine.
  object->SetThreadStopBound(10000);
  object->SetWatcherStopBoundForTest(10000);
  return made;
}

platform::Variant Bytes(const std::string& bytes) {
  platform::Variant value;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!bytes.empty()) std::memcpy(array->pvData, bytes.data(), bytes.size());
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = array;
  return value;
}

std::string BytesOf(const VARIANT& value) {
  if (value.vt != (VT_ARRAY | VT_UI1) || !value.parray) return "<not bytes>";
  return std::string(static_cast<const char*>(value.parray->pvData),
                     value.parray->rgsabound[0].cElements);
}

std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : u""; }

void FileFixture::SetUp() {
  KitRegistry::SetUp();
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSFILE_MODULE), S_OK);
  std::string pattern = (std::filesystem::temp_directory_path() / "zlsfile-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  folder_ = pattern;
  FileStream made = MakeFileStream();
  stream_ = std::move(made.stream);
  file_ = made.object;
  ASSERT_TRUE(stream_);
  file_->SetSleepForTest([this](DWORD) { ++pauses_; });
  ASSERT_EQ(stream_->put_Monitor(VARIANT_TRUE), S_OK);
  sink_ = CRecordingSink::Create();
  const platform::ComPtr<IConnectionPoint> point = zlstcp_test::EventsPoint(stream_.Get());
  ASSERT_TRUE(point);
  ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink_.Get()), &cookie_), S_OK);
  platform::ComPtr<IZLEventNotifyEx> notify;
  ASSERT_EQ(stream_->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(notified_.Register(notify.Get()), S_OK);
}

void FileFixture::TearDown() {
  if (stream_) stream_->Close();
  stream_.Reset();
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  KitRegistry::TearDown();
}

// Each received block raises OnReceiveData and then, on the same thread,
// OnMonitor with its address; a block whose monitor event has not come yet
// is left for the next look.
std::vector<Delivery> FileFixture::Deliveries() const {
  std::vector<Delivery> deliveries;
  bool addressed = true;
  for (const NotifiedEvent& event : notified_.Events()) {
    if (event.code == DISPID_ZLSE_ONRECEIVEDATA) {
      deliveries.push_back({BytesOf(event.param), u""});
      addressed = false;
    } else if (event.code == DISPID_ZLSE_ONMONITOR && event.direction == ZLS_RECEIVE &&
               !deliveries.empty()) {
      deliveries.back().address = event.address;
      addressed = true;
    }
  }
  if (!addressed) deliveries.pop_back();
  return deliveries;
}

bool FileFixture::WaitForDeliveries(size_t count, int ms) const {
  return Eventually([&] { return DeliveryCount() >= count; }, ms);
}

std::vector<std::string> FileFixture::Statuses() const {
  std::vector<std::string> texts;
  for (const RecordedEvent& event : sink_->Events()) {
    if (event.dispid != DISPID_ZLSE_ONSTATUS || event.args.empty()) continue;
    const VARIANT& text = event.args[0];
    if (text.vt == VT_BSTR) texts.push_back(platform::Utf16ToUtf8(Text(text.bstrVal)));
  }
  return texts;
}

std::u16string FileFixture::PathOf(const std::string& name) const {
  return platform::Utf8ToUtf16((folder_ / name).string());
}

// One write call: the file's last-write time changes once. Truncating
// first would change it twice, and the watcher may see both changes.
void FileFixture::Store(const std::string& name, const std::string& bytes) const {
  const int fd = open((folder_ / name).c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  struct stat status {};
  ASSERT_EQ(fstat(fd, &status), 0);
  ASSERT_GE(bytes.size(), static_cast<size_t>(status.st_size)) << "Store never shortens a file";
  EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

std::string FileFixture::Contents(const std::string& name) const {
  std::ifstream in(folder_ / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

HRESULT FileFixture::SetReadPath(const std::u16string& path) {
  platform::Bstr text(path);
  return stream_->put_ReadPath(text.Get());
}

HRESULT FileFixture::SetWritePath(const std::u16string& path) {
  platform::Bstr text(path);
  return stream_->put_WritePath(text.Get());
}

}  // namespace zlsfile_test
