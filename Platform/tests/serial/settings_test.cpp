// Port names, line settings and the mode syntax, without devices.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/registryproviders.h"
#include "platform/serial.h"
#include "platform/serialtermios.h"
#include "platform/unicode.h"
#include "pty_pair.h"
#include "registry_support.h"

namespace {

using platform::test::FreshRegistry;

// Checks how COM port names turn into device paths, how a DCB becomes termios settings, how mode
// strings fill a DCB, and which ports the registry lists. The conversion tests work on local DCBs
// built by Dcb() or Marked() and share no state. The name and port-list tests derive from
// FreshRegistry, since their results depend on port mappings and keys. SerialPortList also builds
// a small sys and dev tree and points the platform at it in SetUp, before a test opens the key.
// Enumerate() then reads the list through the ordinary registry calls.
class SerialNames : public FreshRegistry {};

TEST_F(SerialNames, MappedUnmappedAndRefusedNames) {
  platform::test::MapComPort(5, "/dev/pts/77");
  struct Case {
    std::u16string name;
    DWORD error;
    std::string device;
  } cases[] = {
      {u"COM5", ERROR_SUCCESS, "/dev/pts/77"},
      {u"\\\\.\\COM5", ERROR_SUCCESS, "/dev/pts/77"},
      {u"\\\\.\\com5", ERROR_SUCCESS, "/dev/pts/77"},
      {u"cOm5", ERROR_SUCCESS, "/dev/pts/77"},
      {u"COM3", ERROR_SUCCESS, "/dev/ttyS2"},
      {u"\\\\.\\COM12", ERROR_SUCCESS, "/dev/ttyS11"},
      {u"\\\\.\\/dev/ttyUSB0", ERROR_SUCCESS, "/dev/ttyUSB0"},
      {u"\\\\.\\7", ERROR_FILE_NOT_FOUND, ""},
      {u"COM0", ERROR_FILE_NOT_FOUND, ""},
      {u"COMx", ERROR_FILE_NOT_FOUND, ""},
      {u"", ERROR_FILE_NOT_FOUND, ""},
      {u"\\\\.\\", ERROR_FILE_NOT_FOUND, ""},
      {u"\\\\.\\dev/ttyS0", ERROR_FILE_NOT_FOUND, ""},
  };
  for (const auto& c : cases) {
    std::string device = "unchanged";
    EXPECT_EQ(platform::ResolveSerialPortName(c.name, device), c.error)
        << platform::Utf16ToUtf8(c.name);
    // For refused names the error code alone is compared; the empty device in those rows is a
    // filler.
    if (c.error == ERROR_SUCCESS) {
      EXPECT_EQ(device, c.device) << platform::Utf16ToUtf8(c.name);
    }
  }
  // This check judges the form of a name, not whether it resolves: \\.\7 passes here although the
  // table above has it end in ERROR_FILE_NOT_FOUND. A file path that merely ends in COM5 does not
  // pass.
  EXPECT_TRUE(platform::IsSerialPortName(u"\\\\.\\7"));
  EXPECT_TRUE(platform::IsSerialPortName(u"com9"));
  EXPECT_FALSE(platform::IsSerialPortName(u"COMx"));
  EXPECT_FALSE(platform::IsSerialPortName(u"COM"));
  EXPECT_FALSE(platform::IsSerialPortName(u"C:\\data\\COM5"));
}

// Sets the flag word as a whole and then the four line settings the tests vary. Fields outside
// these, such as the Xon and Xoff characters, stay zero, so a test that needs them has to fill
// them in.
DCB Dcb(DWORD baud, BYTE parity, BYTE size, BYTE stop) {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  platform::SetDcbFlagWord(dcb, 0x1093);
  dcb.BaudRate = baud;
  dcb.Parity = parity;
  dcb.ByteSize = size;
  dcb.StopBits = stop;
  return dcb;
}

TEST(TermiosFromDcb, FramesAndSpeeds) {
  auto s = platform::TermiosFromDcb(Dcb(9600, NOPARITY, 8, ONESTOPBIT));
  // A refused DCB gives an empty result, so the test has to stop here before s is dereferenced.
  ASSERT_TRUE(s);
  // CBAUD and CSIZE are fields of several bits, so the masked value is compared as a whole.
  // Testing for CS8 as a flag would also accept CS7, because the two share a bit.
  EXPECT_EQ(s->tio.c_cflag & CBAUD, static_cast<tcflag_t>(B9600));
  EXPECT_EQ(s->tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(s->tio.c_cflag & PARENB);
  EXPECT_FALSE(s->tio.c_cflag & CSTOPB);

  s = platform::TermiosFromDcb(Dcb(19200, EVENPARITY, 7, ONESTOPBIT));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->tio.c_cflag & CBAUD, static_cast<tcflag_t>(B19200));
  EXPECT_EQ(s->tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
  EXPECT_EQ(s->tio.c_cflag & (PARENB | PARODD | CMSPAR), static_cast<tcflag_t>(PARENB));

  // CMSPAR makes the parity bit constant: with PARODD it is always 1, which is mark parity, and
  // without PARODD always 0, which is space parity. The loop masks all three flags so that a stray
  // one fails too.
  const struct {
    BYTE parity;
    tcflag_t flags;
  } parities[] = {{NOPARITY, 0},
                  {ODDPARITY, PARENB | PARODD},
                  {EVENPARITY, PARENB},
                  {MARKPARITY, PARENB | PARODD | CMSPAR},
                  {SPACEPARITY, PARENB | CMSPAR}};
  for (const auto& p : parities) {
    s = platform::TermiosFromDcb(Dcb(9600, p.parity, 8, ONESTOPBIT));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->tio.c_cflag & (PARENB | PARODD | CMSPAR), p.flags) << int(p.parity);
  }

  s = platform::TermiosFromDcb(Dcb(9600, NOPARITY, 8, TWOSTOPBITS));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->tio.c_cflag & CSTOPB);

  // Linux has no B constant for 250000, so the speed is expected as BOTHER with the plain number
  // in c_ospeed.
  s = platform::TermiosFromDcb(Dcb(250000, NOPARITY, 8, ONESTOPBIT));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->tio.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
  EXPECT_EQ(s->baud, 250000u);
  EXPECT_EQ(s->tio.c_ospeed, 250000u);

  // Each of these differs from an accepted 9600,n,8,1 in a single field. One and a half stop bits
  // is a valid DCB value, but termios can express just one or two through CSTOPB.
  for (const DCB& refused : {Dcb(9600, NOPARITY, 8, ONE5STOPBITS), Dcb(9600, 7, 8, ONESTOPBIT),
                             Dcb(9600, NOPARITY, 9, ONESTOPBIT), Dcb(9600, NOPARITY, 4, ONESTOPBIT),
                             Dcb(0, NOPARITY, 8, ONESTOPBIT), Dcb(9600, NOPARITY, 8, 3)}) {
    EXPECT_FALSE(platform::TermiosFromDcb(refused))
        << refused.BaudRate << " " << int(refused.Parity) << " " << int(refused.ByteSize) << " "
        << int(refused.StopBits);
  }
}

TEST(TermiosFromDcb, DefaultFlagWordIsRawWithoutFlowControl) {
  const auto s = platform::TermiosFromDcb(Dcb(9600, NOPARITY, 8, ONESTOPBIT));
  ASSERT_TRUE(s);
  const auto& tio = s->tio;
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_TRUE(tio.c_cflag & CREAD);
  EXPECT_TRUE(tio.c_cflag & CLOCAL);
  EXPECT_FALSE(tio.c_cflag & CRTSCTS);
  // With VMIN and VTIME both 0, a non-canonical read returns at once with whatever has arrived,
  // even if that is nothing.
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_cc[VTIME], 0);
  // fParity (bit 1 of 0x1093) checks input parity.
  EXPECT_TRUE(tio.c_iflag & INPCK);

  // The same line settings with software and hardware flow control switched on. The two characters
  // must land in VSTART and VSTOP, and the RTS handshake becomes CRTSCTS.
  DCB flow = Dcb(9600, NOPARITY, 8, ONESTOPBIT);
  flow.fOutX = 1;
  flow.fInX = 1;
  flow.XonChar = 0x11;
  flow.XoffChar = 0x13;
  flow.fRtsControl = RTS_CONTROL_HANDSHAKE;
  const auto f = platform::TermiosFromDcb(flow);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->tio.c_iflag & IXON);
  EXPECT_TRUE(f->tio.c_iflag & IXOFF);
  EXPECT_EQ(f->tio.c_cc[VSTART], 0x11);
  EXPECT_EQ(f->tio.c_cc[VSTOP], 0x13);
  EXPECT_TRUE(f->tio.c_cflag & CRTSCTS);
}

TEST(DcbLayout, FlagWordBitsAreTheDocumentedOnes) {
  DCB dcb{};
  // 0x1093 has bits 0, 1, 4, 7 and 12 set. Bits 4 and 12 are the low bits of the two-bit DTR and
  // RTS fields, so both fields read 1, their ENABLE value.
  platform::SetDcbFlagWord(dcb, 0x1093);
  EXPECT_EQ(dcb.fBinary, 1u);
  EXPECT_EQ(dcb.fParity, 1u);
  EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
  EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_ENABLE);
  EXPECT_EQ(dcb.fTXContinueOnXoff, 1u);
  EXPECT_EQ(dcb.fOutX, 0u);
  EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_ENABLE);
  EXPECT_EQ(dcb.fAbortOnError, 0u);
  // The offsets pin the binary layout. Three 4-byte fields and a 2-byte one put XonLim at 14; the
  // two 2-byte limits then put ByteSize at 18.
  EXPECT_EQ(offsetof(DCB, XonLim), 14u);
  EXPECT_EQ(offsetof(DCB, ByteSize), 18u);
  EXPECT_EQ(offsetof(DCB, EvtChar), 25u);
}

// Gives fields values that differ from what most texts below ask for, so a test can tell a field
// the parser wrote from one it left alone.
DCB Marked() {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = 1234;
  dcb.ByteSize = 6;
  dcb.Parity = MARKPARITY;
  dcb.StopBits = TWOSTOPBITS;
  dcb.fOutX = 1;
  dcb.fInX = 1;
  dcb.fOutxCtsFlow = 1;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.XonLim = 77;
  dcb.EvtChar = 'E';
  return dcb;
}

TEST(BuildCommDcb, NewerForm) {
  DCB dcb = Marked();
  ASSERT_TRUE(BuildCommDCB("baud=19200 parity=N data=8 stop=1", &dcb));
  EXPECT_EQ(dcb.BaudRate, 19200u);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  // The text has no flow control item, yet the flags that Marked() set must be cleared. In this
  // respect they differ from the fields checked next.
  EXPECT_EQ(dcb.fOutX, 0u);
  EXPECT_EQ(dcb.fInX, 0u);
  EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
  // Fields the text does not name stay as they were.
  EXPECT_EQ(dcb.XonLim, 77);
  EXPECT_EQ(dcb.EvtChar, 'E');
  EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_DISABLE);

  dcb = Marked();
  ASSERT_TRUE(BuildCommDCBW(u"baud=110", &dcb));
  EXPECT_EQ(dcb.BaudRate, 110u);
  EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);

  dcb = Marked();
  // Covers a device prefix, mixed letter case in keywords, and the handshake and toggle values
  // that the older form has no place for.
  ASSERT_TRUE(BuildCommDCB("COM3: BAUD=9600 Parity=e data=7 stop=2 xon=on dtr=hs rts=tg", &dcb));
  EXPECT_EQ(dcb.Parity, EVENPARITY);
  EXPECT_EQ(dcb.ByteSize, 7);
  EXPECT_EQ(dcb.fOutX, 1u);
  EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_HANDSHAKE);
  EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_TOGGLE);
}

TEST(BuildCommDcb, OlderForm) {
  DCB dcb = Marked();
  ASSERT_TRUE(BuildCommDCB("COM1: 9600,e,7,1", &dcb));
  EXPECT_EQ(dcb.BaudRate, 9600u);
  EXPECT_EQ(dcb.Parity, EVENPARITY);
  EXPECT_EQ(dcb.ByteSize, 7);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_EQ(dcb.fOutX, 0u);
  // Marked() had DTR and RTS disabled. Unlike the newer form, which left DTR alone above, the
  // older form switches both on when no flow letter follows.
  EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_ENABLE);
  EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_ENABLE);

  dcb = Marked();
  // A trailing x asks for XON/XOFF in both directions and clears the CTS flow that Marked() had
  // set.
  ASSERT_TRUE(BuildCommDCB("9600,n,8,1,x", &dcb));
  EXPECT_EQ(dcb.fOutX, 1u);
  EXPECT_EQ(dcb.fInX, 1u);
  EXPECT_EQ(dcb.fOutxCtsFlow, 0u);

  dcb = Marked();
  // A trailing p asks for hardware flow control: CTS gates the output and RTS does the handshake.
  ASSERT_TRUE(BuildCommDCB("9600,n,8,1,p", &dcb));
  EXPECT_EQ(dcb.fOutxCtsFlow, 1u);
  EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_HANDSHAKE);
}

TEST(BuildCommDcb, RefusedTextsChangeNothing) {
  for (const char* text : {"parity=Q", "data=9", "baud=9600,parity=n", "stop=3", "baud=",
                           "speed=9600", "9600,n,8,1,z", "9600,q", "", "baud=9600 xon=maybe"}) {
    // Some texts begin with a valid item, such as baud=9600 before xon=maybe. The baud rate must
    // still read 1234, so nothing may reach the caller's DCB until the whole text is accepted.
    DCB dcb = Marked();
    // Cleared on each round so that the code left by the previous text cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(BuildCommDCB(text, &dcb)) << text;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << text;
    EXPECT_EQ(dcb.BaudRate, 1234u) << text;
    EXPECT_EQ(dcb.fOutX, 1u) << text;
  }
}

// ---- The port list -------------------------------------------------------------

class SerialPortList : public FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    namespace fs = std::filesystem;
    root_ = Home() / "devices";
    fs::create_directories(root_ / "sys" / "ttyS0");
    fs::create_directories(root_ / "sys" / "ttyS1");
    fs::create_directories(root_ / "sys" / "ttyS6");
    fs::create_directories(root_ / "dev" / "serial" / "by-id");
    // The type files tell UARTs apart: in the list expected below, ttyS0 with type 4 appears and
    // ttyS1 with type 0 does not.
    std::ofstream(root_ / "sys" / "ttyS0" / "type") << "4\n";
    std::ofstream(root_ / "sys" / "ttyS1" / "type") << "0\n";
    // COM7 is mapped: its UART is not offered a second time.
    std::ofstream(root_ / "sys" / "ttyS6" / "type") << "4\n";
    for (const char* name : {"ttyS0", "ttyS1", "ttyS6", "ttyUSB0", "ttyACM3"})
      std::ofstream(root_ / "dev" / name) << "";
    // ttyUSB0 gets a stable by-id link and ttyACM3 gets none, so the list has to cover both an
    // adapter offered by its link and one offered by its device path.
    fs::create_symlink(root_ / "dev" / "ttyUSB0",
                       root_ / "dev" / "serial" / "by-id" / "usb-Vendor_Adapter_1234-if00-port0");
    platform::SetSerialDeviceFolders((root_ / "sys").string(), (root_ / "dev").string());
  }
  void TearDown() override {
    platform::SetSerialDeviceFolders("", "");
    FreshRegistry::TearDown();
  }

  // What the port page reads: index by index, a 101-character name and a
  // 261-byte data buffer.
  std::vector<std::pair<std::string, std::string>> Enumerate() {
    std::vector<std::pair<std::string, std::string>> values;
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Hardware\\Devicemap\\serialcomm", 0, KEY_READ,
                            &key),
              ERROR_SUCCESS);
    if (!key) return values;
    for (DWORD index = 0;; ++index) {
      WCHAR name[101];
      // RegEnumValueW overwrites both sizes with the lengths it returned, so they must be set to
      // the full capacity again before each call.
      DWORD nameSize = 101;
      BYTE data[261];
      DWORD dataSize = sizeof data;
      DWORD type = 0;
      const LONG result =
          RegEnumValueW(key, index, name, &nameSize, nullptr, &type, data, &dataSize);
      if (result == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(result, ERROR_SUCCESS);
      // Without this break, an error that repeats for every index would keep the loop running.
      if (result != ERROR_SUCCESS) break;
      EXPECT_EQ(type, REG_SZ);
      // nameSize comes back without the terminator, so the name is cut by count. The data is read
      // up to its own terminator, so a provider has to store one.
      values.emplace_back(platform::Utf16ToUtf8(std::u16string(name, nameSize)),
                          platform::Utf16ToUtf8(reinterpret_cast<const char16_t*>(data)));
    }
    RegCloseKey(key);
    return values;
  }

  std::filesystem::path root_;
};

// Adapters sort by the path they are offered by.
TEST_F(SerialPortList, MappedPortsThenUartsThenAdaptersByStablePath) {
  platform::test::PtyPair pty;
  platform::test::MapComPort(7, pty);
  const std::string dev = (root_ / "dev").string();
  // The link path starts with "serial" after the dev folder and sorts before "ttyACM3". By bare
  // device name, ttyACM3 would have come ahead of ttyUSB0.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {pty.SlavePath(), "COM7"},
      {dev + "/ttyS0", "COM1"},
      {dev + "/ttyUSB0", dev + "/serial/by-id/usb-Vendor_Adapter_1234-if00-port0"},
      {dev + "/ttyACM3", dev + "/ttyACM3"},
  };
  EXPECT_EQ(Enumerate(), expected);

  // The key answers by any letter case and refuses writes.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  WCHAR data[64];
  DWORD size = sizeof data;
  const std::u16string slave = platform::Utf8ToUtf16(pty.SlavePath());
  EXPECT_EQ(RegQueryValueExW(key, slave.c_str(), nullptr, nullptr,
                             reinterpret_cast<LPBYTE>(data), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(data), u"COM7");
  const BYTE one[4] = {1, 0, 0, 0};
  EXPECT_EQ(RegSetValueExW(key, u"x", 0, REG_DWORD, one, 4), ERROR_ACCESS_DENIED);
  RegCloseKey(key);

  // The keys on the way open one name at a time.
  HKEY hardware = nullptr, devicemap = nullptr, serialcomm = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Hardware", 0, KEY_READ, &hardware), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(hardware, u"DeviceMap", 0, KEY_READ, &devicemap), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(devicemap, u"serialcomm", 0, KEY_READ, &serialcomm), ERROR_SUCCESS);
  RegCloseKey(serialcomm);
  RegCloseKey(devicemap);
  RegCloseKey(hardware);
}

TEST_F(SerialPortList, ARealKeyReplacesTheProvidedOne) {
  HKEY key = nullptr;
  // Once this key exists, the list holds nothing but its value: the real key hides the provided
  // ports rather than being merged with them.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Hardware\\Devicemap\\serialcomm", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string data = u"COM9";
  // The size counts bytes and includes the terminator: four characters plus one, times 2, is 10.
  ASSERT_EQ(RegSetValueExW(key, u"\\Device\\Serial8", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>((data.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  const std::vector<std::pair<std::string, std::string>> expected = {{"\\Device\\Serial8", "COM9"}};
  EXPECT_EQ(Enumerate(), expected);
}

TEST_F(SerialPortList, ProvidersAnswerOnlyTheirOwnPath) {
  platform::SetRegistryKeyProvider(HKEY_CURRENT_USER, u"Software\\Provided\\Key", [] {
    return std::vector<platform::ProvidedRegistryValue>{
        platform::ProvidedStringValue(u"Name", u"Value")};
  });
  HKEY key = nullptr;
  // A sibling under the same parent and the same path under another root must both stay unknown,
  // which shows that the match takes in the root and the full path.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Provided\\Other", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Provided\\Key", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\provided\\key", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"Name"), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  // A null provider withdraws the key, so the path is not found any more and later tests do not
  // meet it.
  platform::SetRegistryKeyProvider(HKEY_CURRENT_USER, u"Software\\Provided\\Key", nullptr);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Provided\\Key", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
}

}  // namespace
