// CZLSProtocolRtd ("ZLSPRtd.ZLSProtocolRtd"): Standard and Enhanced RTD as
// a stream protocol. Its sends build packets with the RTD codec and hand
// them to the stream; received bytes are framed and parsed into protocol
// commands, and data packets update the stream's shared "DisplayBuffer" and
// "CaptureBuffer", which every protocol attached to the stream shares.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "CRtdFramer.h"
#include "CZLSProtocolImpl.h"
#include "IZLXmlPersistImpl.h"
#include "Kiv2.h"
#include "ZLSPRtd.h"
#include "Zls.h"
#include "platform/object.h"
#include "platform/registrar.h"

class CZLSProtocolRtd : public CZLSProtocolImpl<CZLSProtocolRtd, IZLSProtocolRtd2>,
                        public IZLXmlPersistImpl<CZLSProtocolRtd>,
                        public IZLSSpecifyPropPages,
                        public IZLSBufferSite,
                        public IZLCAMethodInfo,
                        private CRtdFramerSink {
  using Base = CZLSProtocolImpl<CZLSProtocolRtd, IZLSProtocolRtd2>;
  using Persist = IZLXmlPersistImpl<CZLSProtocolRtd>;

 public:
  // Defaults of the six settings.
  static constexpr LONG kDefaultMaxTransLength = 32768;
  static constexpr LONG kDefaultTabLength = 8;
  static constexpr LONG kDefaultLineLength = 100;
  static constexpr LONG kDefaultSRtdTimeout = 200;
  // The most named items a binary store may hold.
  static constexpr ULONG kMaxStoredItems = 200;
  // The version word of the binary form.
  static constexpr std::uint16_t kStreamVersion = 1;
  // The largest piece of data one packet carries.
  static constexpr ULONG kMaxDataBytes = 65536;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLSProtocolRtd2>(),
        Interface<IZLSProtocolRtd, IZLSProtocolRtd2>(),
        Interface<IZLSProtocol, IZLSProtocolRtd2>(),
        Interface<IDispatch, IZLSProtocolRtd2>(),
        Interface<IZLXmlPersist>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersistStream>(),
        Interface<IPersist, IPersistStreamInit>(),
        Interface<IZLSSpecifyPropPages>(),
        Interface<ISpecifyPropertyPages, IZLSSpecifyPropPages>(),
        Interface<IZLSBufferSite>(),
        Interface<IZLCAMethodInfo>(),
    };
    return map;
  }

  static const platform::ClassRegistration& Registration() noexcept;
  static const CLSID& XmlClsid() noexcept { return CLSID_CZLSProtocolRtd; }
  static const OLECHAR* XmlTagName() noexcept { return u"ZLSProtocolRtd"; }
  static const OLECHAR* XmlNamespace() noexcept { return kZLStreamsXmlNamespace; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static const ZLSCommandInfo* CommandInfo(ULONG* count) noexcept;

  CZLSProtocolRtd() noexcept;
  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept override;

  using Base::ObjectLock;

  // IZLSProtocol: the texts, the picture and the commands.
  HRESULT get_Description(BSTR* pVal) override;
  HRESULT get_TypeName(BSTR* pVal) override;
  HRESULT get_Configuration(BSTR* pVal) override;
  HRESULT get_Picture(IPicture** pVal) override;
  HRESULT SetProtocolSite(IZLSProtocolSite* pIProtocolSite) override;
  HRESULT InitCommand(LONG lCmdID, IZLSProtocolCommand* pIProtocolCmd) override;
  HRESULT SendCommand(IZLSProtocolCommand* pIProtocolCmd,
                      IZLSProtocolCommand** ppICmdResp) override;

  // IZLSProtocolRtd: the settings.
  HRESULT get_MaxTransLength(LONG* pVal) override;
  HRESULT put_MaxTransLength(LONG newVal) override;
  HRESULT get_TextMode(VARIANT_BOOL* pVal) override;
  HRESULT put_TextMode(VARIANT_BOOL newVal) override;
  HRESULT get_TabLength(LONG* pVal) override;
  HRESULT put_TabLength(LONG newVal) override;
  HRESULT get_LineLength(LONG* pVal) override;
  HRESULT put_LineLength(LONG newVal) override;
  HRESULT get_SRtdTimeout(LONG* pVal) override;
  HRESULT put_SRtdTimeout(LONG newVal) override;
  HRESULT get_UseERtdCS(VARIANT_BOOL* pVal) override;
  HRESULT put_UseERtdCS(VARIANT_BOOL newVal) override;

  // IZLSProtocolRtd and IZLSProtocolRtd2: the sends.
  HRESULT SendBlankSign(LONG lResponse, LONG lSign, IZLSProtocolCommand** ppICmdResp) override;
  HRESULT SendSignDimming(LONG lResponse, LONG lSign, LONG lDimming,
                          IZLSProtocolCommand** ppICmdResp) override;
  HRESULT SendStartSeq(LONG lResponse, LONG lSign, LONG lDsplyMode, LONG lNumTimes, BSTR szDrive,
                       BSTR szLibrary, BSTR szSequence, IZLSProtocolCommand** ppICmdResp) override;
  HRESULT SendSelectFrame(LONG lResponse, LONG lSign, LONG lFrame,
                          IZLSProtocolCommand** ppICmdResp) override;
  HRESULT SendERtd(LONG lResponse, VARIANT varData, LONG lBufDest, LONG lUpdateMode, LONG lOffset,
                   IZLSProtocolCommand** ppICmdResp) override;
  HRESULT SendCaptureRTD(LONG lResponse, LONG lSign, BSTR szSrcDrive, BSTR szSrcLib,
                         BSTR szSrcSeq, LONG lSrcFrame, BSTR szDestDrive, BSTR szDestLib,
                         BSTR szDestSeq, LONG lDestFrame, LONG lDelExisting,
                         IZLSProtocolCommand** ppICmdResp) override;
  HRESULT SendStartSchedule(LONG lResponse, LONG lSign, BSTR szDrive, BSTR szLibrary,
                            BSTR szSchedule, IZLSProtocolCommand** ppICmdResp) override;
  HRESULT SendEndSchedule(LONG lResponse, LONG lSign, IZLSProtocolCommand** ppICmdResp) override;
  HRESULT SendBlankData(LONG lResponse, LONG lBufDest, LONG lUpdateMode, VARIANT varOffsets,
                        VARIANT varLengths, IZLSProtocolCommand** ppICmdResp) override;
  HRESULT SendTSD(LONG lResponse, VARIANT varData, LONG lBufDest, LONG lUpdateMode, LONG lOffset,
                  IZLSProtocolCommand** ppICmdResp) override;
  HRESULT SendSRtd(LONG lChangeFlag, LONG lFrame, LONG lDimming, VARIANT varData,
                   IZLSProtocolCommand** ppICmdResp) override;
  HRESULT SendRequestData(LONG lResponse, BSTR szInterface, BSTR szFormat, LONG lRTDOffset,
                          BSTR szParams, VARIANT_BOOL bAppend, LONG lSign, LONG lDsplyMode,
                          LONG lNumTimes, BSTR szDrive, BSTR szLibrary, BSTR szSequence,
                          LONG lFrame, IZLSProtocolCommand** ppICmdResp) override;
  HRESULT SendRequestInterfaceCfg(LONG lResponse, BSTR szInterface,
                                  IZLSProtocolCommand** ppICmdResp) override;
  HRESULT SendInterfaceCfg(LONG lResponse, BSTR szInterface, BSTR szData,
                           IZLSProtocolCommand** ppICmdResp) override;
  HRESULT SendInterfaceSel(LONG lResponse, BSTR szInterface, BSTR szSelName, BSTR szData,
                           IZLSProtocolCommand** ppICmdResp) override;
  HRESULT SendResponse(LONG lResponse, LONG lCode) override;
  HRESULT SendPacket(LONG lCmd, LONG lResponse, VARIANT varParams, VARIANT varData,
                     IZLSProtocolCommand** ppICmdResp) override;
  HRESULT SendUERtd(LONG lResponse, VARIANT varData, LONG lBufDest, LONG lUpdateMode, LONG lOffset,
                    IZLSProtocolCommand** ppICmdResp) override;
  HRESULT SendOpenWindow(LONG lResponse, LONG lSign, LONG lWindow, BSTR bstrCommand, LONG lRow,
                         LONG lColumn, IZLSProtocolCommand** ppICmdResp) override;

  // IZLSSpecifyPropPages.
  HRESULT GetPages(CAUUID* pPages) override;
  HRESULT GetPagesAdvanced(tagCAUUID* pPages, LONG lAdvLevel) override;

  // IZLCAMethodInfo: the send operations as the command table names and
  // describes them.
  HRESULT DescribeMethods(IZLCAMessage** ppMessage) override;

  // IZLSBufferSite: a shared buffer changed, on whatever thread changed it.
  HRESULT OnBufferChange(IDispatch* pDispBuf, VARIANT_BOOL vbUpdate, LONG lOffset, LONG lLength,
                         VARIANT varData) override;

  // The named items travel with the settings.
  using Persist::Load;
  using Persist::Save;
  HRESULT Save(ULONG flags, IUnknown* node) override;
  HRESULT Load(ULONG flags, IUnknown* node) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT Load(IStream* stream) override;

  // The buffer behind a name, once attached (for the tests of sharing).
  enum BufferIndex { kDisplay = 0, kCapture = 1 };

 protected:
  void OnProcessIdle() override;
  void OnProcessData(const BYTE* data, ULONG length, BSTR clientAddress) override;

 private:
  // CRtdFramerSink, on the processing thread.
  void OnPacket(std::span<const std::uint8_t> packet) override;
  void OnIdleTimeoutArmed() override;
  void OnIdleTimeoutCleared() override;

  HRESULT AttachNamedBuffer(IZLSProtocolSite* site, BufferIndex index) noexcept;
  void DetachBuffers() noexcept;
  platform::ComPtr<IZLSBuffer> Buffer(BufferIndex index) noexcept;

  // One built packet to the site, with the caller's response pointer.
  HRESULT SendBuilt(HRESULT built, std::vector<std::uint8_t>& packet,
                    IZLSProtocolCommand** response) noexcept;
  HRESULT SendData(LONG command, LONG response, VARIANT& data, LONG bufDest, LONG updateMode,
                   LONG offset, IZLSProtocolCommand** reply) noexcept;
  void RememberPacket(const std::vector<std::uint8_t>& packet) noexcept;
  LONG NextChangeFlag() noexcept;

  // The receive side.
  void OnERtdPacket(std::span<const std::uint8_t> packet);
  void OnSRtdPacket(std::span<const std::uint8_t> packet);
  void Deliver(LONG id, IZLSProtocolCommand* command, std::span<const std::uint8_t> packet);
  void WriteBuffer(BufferIndex index, LONG offset, std::span<const char16_t> characters,
                   bool update);

  // The settings, under the object lock.
  LONG maxTransLength_ = kDefaultMaxTransLength;
  VARIANT_BOOL textMode_ = VARIANT_FALSE;
  LONG tabLength_ = kDefaultTabLength;
  LONG lineLength_ = kDefaultLineLength;
  LONG sRtdTimeout_ = kDefaultSRtdTimeout;
  VARIANT_BOOL useERtdCS_ = VARIANT_TRUE;

  // The stream, for the buffer-change commands that bypass a waiting sender.
  IZLSProtocolSite* site_ = nullptr;  // under the object lock; not counted
  std::atomic<LONG> changeFlag_{0};
  std::array<platform::ComPtr<IZLSBuffer>, 2> buffers_;  // under the object lock
  platform::ComPtr<IPictureDisp> picture_;               // under the object lock
  std::vector<std::uint8_t> lastPacket_;                 // under the object lock
  CRtdFramer framer_;                                    // the processing thread's
};
