// The first thin end-to-end path, shared by the cases that run it on
// different transports: games stored in the STATS driver's sports database
// come out of a Score-by-League command, are parsed into an output's records,
// formatted at the output's first tick and sent through the real RTD
// protocol; the sign side decodes the bytes into Enhanced RTD sends.
//
// A case derives from ThinStatsPath and gives an OutputTransport: how the
// output's stream is made and how the bytes it sent are read. Everything
// else (the registry, the connected driver, the fixture rows, the command,
// the expected page) is here, so a later case can start from the same rows
// and store step.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CRLMXOutput.h"
#include "CommandMap.h"
#include "Kiv2STATS.h"
#include "output_fixture.h"
#include "platform/comptr.h"
#include "registry_support.h"

namespace rlmx_e2e {

// Generous bounds: the sanitizer build on two busy cores.
inline constexpr std::chrono::seconds kPageBound{30};

// ---- The sign side ----------------------------------------------------------------------------

// One Enhanced RTD send as a sign receives it. The data packets of one text
// (consecutive offsets, same destination and mode) are joined into one.
struct DecodedSend {
  std::int32_t command = 0;  // ZLPC_ERTD_DATA, ZLPC_ERTD_SELFRM, ...
  std::int32_t bufDest = 0;
  std::int32_t updateMode = 0;
  std::int32_t offset = 0;
  std::string text;  // the data's bytes (ANSI)
  std::int32_t sign = 0;
  std::int32_t frame = 0;
};

// Cuts the bytes into packets with the RTD framer and parses them, checksums
// verified. Feed it in any chunks.
class RtdSignSide {
 public:
  RtdSignSide();
  ~RtdSignSide();
  void Feed(std::string_view bytes);
  const std::vector<DecodedSend>& Sends() const { return sends_; }
  // Packets that did not parse (checksum, too short).
  size_t Rejected() const { return rejected_; }

 private:
  class Sink;
  std::unique_ptr<Sink> sink_;
  std::vector<DecodedSend> sends_;
  size_t rejected_ = 0;
};

// ---- The fixture rows and the expected page -----------------------------------------------------

// The teams, rosters and the two baseball games of the path as one
// record-set document with action "Update".
std::u16string FixtureRowsDocument();

// The page the path writes, from the golden file beside the tests.
struct ExpectedPage {
  std::string scores;    // two 301-character game blocks
  std::string pitchers;  // two 22-character blocks
  std::string extended;  // two 10-character blocks
};
ExpectedPage LoadExpectedPage();

// ---- The transport of a case ----------------------------------------------------------------------

class OutputTransport {
 public:
  virtual ~OutputTransport() = default;
  // Gives the output's stream its transport type and transport settings.
  virtual void Configure(IZLStream* stream) = 0;
  // The bytes that reached the sign side since the last call; never waits
  // long (the caller keeps its thread's queue served between calls).
  virtual std::string Receive() = 0;
};

// ---- The path -------------------------------------------------------------------------------------

class ThinStatsPath : public platform::test::FreshRegistry {
 protected:
  // A fresh data root and registry with the modules of the path (and the
  // TCP and serial transports) registered;
  // the STATS driver created and connected on a driver folder holding the
  // test translation rules.
  void SetUp() override;
  // Disconnects and releases the driver, closes the test's database client.
  void TearDown() override;

  // Registers one more module (a transport of a case).
  static void RegisterModule(const char* path);

  // The fixture rows stored through the connected driver's ImportFile, so
  // that they reach the database as a download's records do (and raise the
  // driver's events for its advised commands).
  void StoreFixtureRows();
  // Builds the "Scores" command of league 7, runs it through the driver and
  // puts it with its result document into `commands` under `key`.
  void AddScoresCommand(CommandMap& commands, LONG key);

  // An output of output type 0 on the recording host (driver "STATS") and
  // windows, with the given transport, `HoldTime` 1, `GamesToShow` 2 and
  // the one command "Scores".
  std::unique_ptr<CRLMXOutput> MakeScoresOutput(OutputTransport& transport, CommandMap& commands);

  // Steps of the whole path after the store: the command into a map, an
  // output on the transport opened and refreshed, the page decoded on the
  // sign side within kPageBound and checked against the expected page and
  // the echo, the port closed.
  void RunScoresPath(OutputTransport& transport);

  ISTATSDriver* Driver() const { return driver_.Get(); }

  rlmx_test::RecordingWindow outputsList;  // the main window: port states
  rlmx_test::RecordingWindow mainDialog;   // the application window: logs and texts
  rlmx_test::RecordingHost host;

 private:
  platform::ComPtr<ISTATSDriver> driver_;
  bool clientOpen_ = false;
};

}  // namespace rlmx_e2e
