// An object's byte-stream form read out of it and loaded back into it, for
// the transports' persistence tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/comptr.h"
#include "platform/stream.h"

namespace stream_test {

// Failures are reported as test failures at the spot; without the interface or the memory stream
// the result is empty.
inline std::vector<BYTE> SaveStreamBytes(IUnknown* object) {
  platform::ComPtr<IPersistStreamInit> persist;
  EXPECT_EQ(object->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()),
            S_OK);
  platform::ComPtr<IStream> memory;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, memory.ReleaseAndGetAddressOf()), S_OK);
  if (!persist || !memory) return {};
  EXPECT_EQ(persist->Save(memory.Get(), TRUE), S_OK);
  STATSTG stat{};
  memory->Stat(&stat, STATFLAG_NONAME);
  // The stream started empty, so its size after Save is the length of the saved form.
  std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER start{};
  // Save leaves the position behind the last byte, where a read would return nothing.
  memory->Seek(start, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  memory->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  return bytes;
}

// Returns the result of Load itself, so a test can check how damaged or short bytes are refused.
inline HRESULT LoadStreamBytes(IUnknown* object, const std::vector<BYTE>& bytes) {
  platform::ComPtr<IPersistStreamInit> persist;
  if (FAILED(object->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  platform::ComPtr<IStream> memory;
  CreateStreamOnHGlobal(nullptr, TRUE, memory.ReleaseAndGetAddressOf());
  ULONG written = 0;
  memory->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  LARGE_INTEGER start{};
  // Load reads from the current position, which the write has moved to the end.
  memory->Seek(start, STREAM_SEEK_SET, nullptr);
  return persist->Load(memory.Get());
}

}  // namespace stream_test
