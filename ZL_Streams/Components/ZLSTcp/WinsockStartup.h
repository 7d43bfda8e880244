// WinsockStartup: a transport's hold on the socket layer. The first holder
// in the process starts it (version 1.1), the last one to let go cleans it
// up; the count is process-wide and changes only under its lock. A
// transport keeps one as a member, so it holds from construction to
// destruction.
#pragma once

class WinsockStartup {
 public:
  WinsockStartup() noexcept;
  ~WinsockStartup();
  WinsockStartup(const WinsockStartup&) = delete;
  WinsockStartup& operator=(const WinsockStartup&) = delete;

  // How many holders there are now.
  static int Users() noexcept;
};
