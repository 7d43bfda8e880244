// CTSNDriver: the data driver of the TSN live XML feed. It keeps the feed's
// data in the sports database "TsnSports", answers the host's query commands
// from it and tells the host when an advised query's answer changes. The
// feed connection (login, tunnel, reconnects), the receive path and the
// downloads are entry points here that the feed and download passes fill.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "CFeedTranslator.h"
#include "CSportsDriverImpl.h"
#include "Kiv2TSN.h"

class CTSNDriver : public CSportsDriverImpl<CTSNDriver, ITSNDriver, zl_typeinfo::CTSNDriver> {
  using Base = CSportsDriverImpl<CTSNDriver, ITSNDriver, zl_typeinfo::CTSNDriver>;

 public:
  // ---- Class data ----
  static const CLSID& XmlClsid() noexcept { return CLSID_CTSNDriver; }
  static const OLECHAR* XmlTagName() noexcept { return u"Driver"; }
  static const OLECHAR* DefaultName() noexcept { return u"TSN"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static constexpr UINT kTypenameId = 101;
  static constexpr UINT kTypeDescriptionId = 102;
  static constexpr UINT kTypeImageId = 201;
  static constexpr UINT kDriverInfoId = 207;
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept;

  // The registry key of "DriverFolder" and of the installation's feed
  // servers "DefaultServer1" to "DefaultServer3".
  static constexpr const OLECHAR* kSettingsKey = u"Software\\Zanovar\\Kiv2\\TSN";
  static constexpr const OLECHAR* kDatabaseName = u"TsnSports";
  static constexpr LONG kDefaultPort = 4500;

  CTSNDriver();
  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IKiv2Driver, IKiv2Object, IKiv2CommandPages ----
  HRESULT GetDriverInfo(BSTR* info) override;
  HRESULT Connect(LONG* error) override;
  HRESULT GetCommandPages(IZLCACommand* command, CAUUID* pages) override;

  // ---- ITSNDriver ----
  HRESULT get_Usn(BSTR* value) override;
  HRESULT put_Usn(BSTR value) override;
  HRESULT get_Psw(BSTR* value) override;
  HRESULT put_Psw(BSTR value) override;
  HRESULT get_Ip1(BSTR* value) override;
  HRESULT put_Ip1(BSTR value) override;
  HRESULT get_Ip2(BSTR* value) override;
  HRESULT put_Ip2(BSTR value) override;
  HRESULT get_Ip3(BSTR* value) override;
  HRESULT put_Ip3(BSTR value) override;
  HRESULT get_Port(LONG* value) override;
  HRESULT put_Port(LONG value) override;
  HRESULT get_StreamPtr(IZLStreamTcp** value) override;
  HRESULT get_SavePsw(LONG* value) override;
  HRESULT put_SavePsw(LONG value) override;
  HRESULT get_LogInput(LONG* value) override;
  HRESULT put_LogInput(LONG value) override;
  HRESULT get_UpdateSchedule(LONG* value) override;
  HRESULT put_UpdateSchedule(LONG value) override;
  HRESULT get_UpdateTime(SYSTEMTIME* value) override;
  HRESULT put_UpdateTime(SYSTEMTIME value) override;
  HRESULT get_ConnectionState(unsigned char* value) override;
  HRESULT get_Tunneling(LONG* value) override;
  HRESULT put_Tunneling(LONG value) override;
  HRESULT DownloadRoster(BSTR address, BSTR team) override;
  HRESULT ImportFile(BSTR path) override;
  HRESULT get_NewsEnabled(LONG* value) override;
  HRESULT put_NewsEnabled(LONG value) override;

  // ---- Persistence: the object base's part, then the settings ----
  HRESULT Save(ULONG flags, IUnknown* node) override;
  HRESULT Load(ULONG flags, IUnknown* node) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT Load(IStream* stream) override;
  using Base::Load;
  using Base::Save;

  // ---- The feed connection's entry points ----
  // Applies the Tunneling setting to the feed stream (closing a current
  // connection).
  HRESULT UpdateTunneling();
  // Recomputes the ConnectionState byte from the stream.
  HRESULT UpdateConnectionState();
  // Opens the feed stream on the next server.
  HRESULT Reconnect();
  // Stores the day's team list once a day.
  HRESULT DownloadTeamsDaily();

  // ---- What the framework calls ----
  bool RefreshScores() { return true; }
  bool RefreshTeams() { return true; }
  void OnHouseKeeping() {}
  UINT HouseKeepingPeriod() { return 0; }
  UINT ScoresPeriod() { return 0; }
  UINT TeamsPeriod() { return 0; }
  HRESULT ReceiveFeedData(const VARIANT& data);
  HRESULT QueryTemplate(IZLCACommand** command);
  HRESULT CloseConnection();

  // ---- For the feed passes and tests ----
  // The news switch as the receive path reads it.
  bool NewsWanted();
  const std::u16string& DriverFolder() const noexcept { return driverFolder_; }
  CFeedTranslator* Translator() noexcept { return translator_.get(); }
  LONG UpdateTunnelingCount() const noexcept { return updateTunnelingCount_.load(); }
  int LastTeamListDay() const noexcept { return lastTeamListDay_.load(); }

 private:
  HRESULT StoreSeed(UINT id, const char16_t* what, platform::ComPtr<IXMLDOMDocument>& document);
  HRESULT RunSqlText(LPCOLESTR sql);
  HRESULT GetText(const platform::Bstr& field, BSTR* value);
  HRESULT PutText(platform::Bstr& field, BSTR value);
  template <class V>
  HRESULT GetValue(const V& field, V* value);
  template <class V>
  HRESULT PutValue(V& field, V value);
  void LogLine(const std::u16string& line);

  // Settings, under settingsLock_: the worker and every pass take copies
  // and never hold it across a stream, database or network call.
  std::mutex settingsLock_;
  platform::Bstr usn_;
  platform::Bstr psw_;
  platform::Bstr ip1_;
  platform::Bstr ip2_;
  platform::Bstr ip3_;
  LONG port_ = 0;
  LONG savePsw_ = 0;
  LONG logInput_ = 0;
  LONG updateSchedule_ = 0;
  SYSTEMTIME updateTime_{};
  LONG tunneling_ = 0;
  LONG newsEnabled_ = 0;
  platform::ComPtr<IXMLDOMDocument> leagues_;

  // The feed connection's state.
  std::atomic<LONG> silence_{0};
  std::atomic<unsigned char> connectionState_{0};
  std::atomic<unsigned char> login_{0};
  std::atomic<int> lastTeamListDay_{-1};
  std::atomic<LONG> updateTunnelingCount_{0};

  std::u16string driverFolder_;
  std::unique_ptr<CFeedTranslator> translator_;
};

// The TCP transport's class, which gives the feed stream.
extern const CLSID CLSID_TSNFeedStream;
