// The FTP transfer object of the file transport: the internet client's
// session and connection, with FTP commands for its file operations.
// Active mode, binary transfers, never through a proxy. Remote paths are
// relative to the login folder, for the folders and the file alike.
#pragma once

#include <string>

#include "CZLInetConnection.h"

class CZLFtpConnection : public CZLInetConnection {
 public:
  CZLFtpConnection() = default;
  ~CZLFtpConnection() override;

  // Downloads the remote file into `localPath`, replacing it only when the
  // whole file arrived.
  HRESULT GetFile(LPCOLESTR localPath) override;
  // Creates the remote folders along the path (their failures ignored), then
  // stores the file. A refusing reply gives 0x8007xxxx with its code, any
  // other failure E_FAIL.
  HRESULT PutFile(LPCOLESTR localPath) override;
  HRESULT DeleteFile() override;
  HRESULT RemoveDir() override;
  // Renames the remote file to the path of `newUrl`; the object's own URL
  // and path stay as they are. E_INVALIDARG, with nothing sent, for a URL
  // that cannot be cracked or names no file.
  HRESULT Rename(LPCOLESTR newUrl) override;
  std::u16string GetSchemePrefix() const override;

 private:
  HRESULT ConnectWhenNeeded();
  // The cracked path without its leading "/", as Windows-1252 bytes.
  static std::string RemotePath(const std::u16string& path);
  // Runs the commands on the login folder without a transfer.
  HRESULT Commands(const std::vector<std::string>& commands);
};
