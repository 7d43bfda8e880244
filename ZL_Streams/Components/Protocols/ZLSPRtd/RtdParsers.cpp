/*
 * Decodes RTD packets by fixed byte offsets. ParseERtdPacket first checks the general minimum
 * length, then the checksum if asked, then the minimum for the command number, and only after that
 * lets FieldReader pick the fields out. The short-name and long-name forms of a command share one
 * reader that takes the name width. Commands without a table entry are scanned for STX and EOT
 * instead. ParseSRtdPacket handles the simpler Standard RTD layout, and both parsers turn digits
 * into numbers through ReadRtdDecimal.
 */
#include "RtdParsers.h"

#include "RtdPackets.h"
#include "Zls.h"

namespace {

int HexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads the fields of one packet from their offsets; every read lies within
// the length the command's minimum guarantees.
class FieldReader {
 public:
  explicit FieldReader(RtdBytes packet) : packet_(packet) {}

  std::int32_t Decimal(std::size_t offset, std::size_t width) const {
    return ReadRtdDecimal(packet_.subspan(offset, width));
  }
  std::string_view Text(std::size_t offset, std::size_t width) const {
    return std::string_view(reinterpret_cast<const char*>(packet_.data()) + offset, width);
  }
  // From `offset` to the byte before the final EOT.
  RtdBytes ToEot(std::size_t offset) const {
    const std::size_t end = packet_.size() - ERTD_TRAILER_LENGTH;
    return offset <= end ? packet_.subspan(offset, end - offset) : RtdBytes();
  }
  std::string_view TextToEot(std::size_t offset) const {
    const RtdBytes bytes = ToEot(offset);
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

 private:
  RtdBytes packet_;
};

// The shortest packet each listed command needs; 0 for a generic command.
std::size_t MinimumLength(std::int32_t command) {
  switch (command) {
    case ZLPC_ERTD_BLANKSIGN:
    case ZLPC_ERTD_ENDSCHD:
    case ZLPC_ERTD_RESPONSE:
      return 19;
    case ZLPC_ERTD_SIGNDIM:
      return 21;
    case ZLPC_ERTD_STARTSEQ:
      return 42;
    case ZLPC_ERTD_LSTARTSEQ:
      return 90;
    case ZLPC_ERTD_SELFRM:
      return 23;
    case ZLPC_ERTD_DATA:
    case ZLPC_ERTD_UDATA:
    case ZLPC_ERTD_TSD:
      return 25;
    case ZLPC_ERTD_CAPRTD:
      return 62;
    case ZLPC_ERTD_LCAPRTD:
      return 158;
    case ZLPC_ERTD_STARTSCHD:
      return 36;
    case ZLPC_ERTD_LSTARTSCHD:
      return 84;
    case ZLPC_ERTD_BLANKRTD:
      return 119;
    case ZLPC_ERTD_OPENWINDOW:
      return 22;
    case ZLPC_REQ_DATA:
      return 173;
    case ZLPC_REQ_INTCFG:
      return 57;
    case ZLPC_INTCFG_DATA:
      return 58;
    case ZLPC_INTSEL_DATA:
      return 90;
    default:
      return 0;
  }
}

// The packet must have at least ERTD_MIN_LENGTH bytes, or the subtraction wraps around.
bool ChecksumMatches(RtdBytes packet) {
  const std::size_t eot = packet.size() - ERTD_TRAILER_LENGTH;
  const int high = HexValue(packet[eot + 1]);
  const int low = HexValue(packet[eot + 2]);
  if (high < 0 || low < 0) return false;
  // Starting at offset 1 with a count of eot makes the range end on the EOT itself. In a 19-byte
  // packet eot is 15, so offsets 1 to 15 are summed and the hex characters stand at 16 and 17.
  return RtdChecksum(packet.subspan(1, eot)) == (high << 4 | low);
}

void ReadStartSequence(const FieldReader& f, std::size_t width, ERtdRecord& r) {
  r.sign = f.Decimal(13, 2);
  r.displayMode = f.Decimal(15, 1);
  r.numTimes = f.Decimal(16, 5);
  r.drive = f.Text(21, 1);
  r.library = f.Text(22, width);
  r.sequence = f.Text(22 + width, width);
}

// The fields after the names shift with the width. With 8, the source frame is at 32, the
// destination drive at 36, its names at 37 and 45, the destination frame at 53 and the delete
// digit at 57; adding the trailer gives the minimum of 62.
void ReadCapture(const FieldReader& f, std::size_t width, ERtdRecord& r) {
  r.sign = f.Decimal(13, 2);
  r.srcDrive = f.Text(15, 1);
  r.srcLib = f.Text(16, width);
  r.srcSeq = f.Text(16 + width, width);
  std::size_t at = 16 + 2 * width;
  r.srcFrame = f.Decimal(at, 4);
  r.destDrive = f.Text(at + 4, 1);
  r.destLib = f.Text(at + 5, width);
  r.destSeq = f.Text(at + 5 + width, width);
  at += 5 + 2 * width;
  r.destFrame = f.Decimal(at, 4);
  r.delExisting = f.Decimal(at + 4, 1);
}

void ReadSchedule(const FieldReader& f, std::size_t width, ERtdRecord& r) {
  r.sign = f.Decimal(13, 2);
  r.drive = f.Text(15, 1);
  r.library = f.Text(16, width);
  r.schedule = f.Text(16 + width, width);
}

// Parameters from offset 13 to the first STX or EOT, the data after an STX
// to the next EOT; false without that EOT.
bool ReadGeneric(RtdBytes packet, ERtdRecord& r) {
  std::size_t at = ERTD_HEADER_LENGTH;
  while (at < packet.size() && packet[at] != RTD_STX && packet[at] != RTD_EOT) ++at;
  if (at == packet.size()) return false;
  r.params = packet.subspan(ERTD_HEADER_LENGTH, at - ERTD_HEADER_LENGTH);
  if (packet[at] == RTD_EOT) return true;
  const std::size_t dataStart = at + 1;
  std::size_t end = dataStart;
  while (end < packet.size() && packet[end] != RTD_EOT) ++end;
  if (end == packet.size()) return false;
  r.hasData = true;
  r.data = packet.subspan(dataStart, end - dataStart);
  return true;
}

}  // namespace

// Blanks are skipped between digits as well as before them: " 12" and "1 2" both read 12, while
// "7A1" reads 7 and "-5" reads 0. The widest field read in this file has six digits, far inside 32
// bits; a wider field must not exceed that range.
std::int32_t ReadRtdDecimal(RtdBytes field) {
  std::int32_t value = 0;
  for (std::uint8_t c : field) {
    if (c == ' ' || c == '\t') continue;
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

ERtdParse ParseERtdPacket(RtdBytes packet, bool verifyChecksum, ERtdRecord& record) {
  record = ERtdRecord();
  if (packet.size() < ERTD_MIN_LENGTH) return ERtdParse::TooShort;
  const FieldReader f(packet);
  // Read before the checksum test so that a mismatch still reports the response digit.
  record.response = f.Decimal(1, 1);
  if (verifyChecksum && !ChecksumMatches(packet)) return ERtdParse::ChecksumMismatch;

  const std::int32_t command = f.Decimal(10, 3);
  // FieldReader does no length check for single fields, so this test has to come before the
  // switch. A packet too short for its command still returns Parsed, with only the response digit
  // set and command left at -1.
  if (packet.size() < MinimumLength(command)) return ERtdParse::Parsed;
  ERtdRecord& r = record;
  switch (command) {
    case ZLPC_ERTD_BLANKSIGN:
    case ZLPC_ERTD_ENDSCHD:
      r.sign = f.Decimal(13, 2);
      break;
    case ZLPC_ERTD_SIGNDIM:
      r.sign = f.Decimal(13, 2);
      r.dimming = f.Decimal(15, 2);
      break;
    case ZLPC_ERTD_STARTSEQ:
      ReadStartSequence(f, RTD_SHORT_NAME, r);
      break;
    case ZLPC_ERTD_LSTARTSEQ:
      ReadStartSequence(f, RTD_LONG_NAME, r);
      break;
    case ZLPC_ERTD_SELFRM:
      r.sign = f.Decimal(13, 2);
      r.frame = f.Decimal(15, 4);
      break;
    case ZLPC_ERTD_DATA:
    case ZLPC_ERTD_UDATA:
    case ZLPC_ERTD_TSD:
      r.bufDest = f.Decimal(13, 1);
      r.updateMode = f.Decimal(14, 1);
      r.offset = f.Decimal(15, 5);
      // Data starts after the byte at offset 20; a minimum packet of 25 bytes gives an empty
      // range.
      r.data = f.ToEot(21);
      break;
    case ZLPC_ERTD_CAPRTD:
      ReadCapture(f, RTD_SHORT_NAME, r);
      break;
    case ZLPC_ERTD_LCAPRTD:
      ReadCapture(f, RTD_LONG_NAME, r);
      break;
    case ZLPC_ERTD_STARTSCHD:
      ReadSchedule(f, RTD_SHORT_NAME, r);
      break;
    case ZLPC_ERTD_LSTARTSCHD:
      ReadSchedule(f, RTD_LONG_NAME, r);
      break;
    case ZLPC_ERTD_BLANKRTD:
      r.bufDest = f.Decimal(13, 1);
      r.updateMode = f.Decimal(14, 1);
      // Each pair takes ten bytes, offset first. The last pair (i = 9) is read at 105 and 110 and
      // ends before 115, which with the trailer makes the minimum of 119.
      for (std::size_t i = 0; i < r.offsets.size(); ++i) {
        r.offsets[i] = f.Decimal(15 + 10 * i, 5);
        r.lengths[i] = f.Decimal(20 + 10 * i, 5);
      }
      break;
    case ZLPC_ERTD_OPENWINDOW:
      r.sign = f.Decimal(13, 2);
      r.window = f.Decimal(15, 2);
      r.windowCommand = f.Text(17, 1);
      // An EOT right after the window command means no row and column were sent. Otherwise two
      // six-digit fields follow, which need 18 + 12 + 4 = 34 bytes.
      if (packet[18] != RTD_EOT) {
        if (packet.size() < 34) {
          // Drops the sign and window fields already read, so an incomplete packet looks the same
          // as one that failed the minimum length.
          r = ERtdRecord();
          r.response = f.Decimal(1, 1);
          return ERtdParse::Parsed;
        }
        r.hasRowColumn = true;
        r.row = f.Decimal(18, 6);
        r.column = f.Decimal(24, 6);
      }
      break;
    case ZLPC_REQ_DATA:
      r.sign = f.Decimal(13, 2);
      r.displayMode = f.Decimal(15, 1);
      r.numTimes = f.Decimal(16, 5);
      r.drive = f.Text(21, 1);
      r.library = f.Text(22, RTD_LONG_NAME);
      r.sequence = f.Text(54, RTD_LONG_NAME);
      r.frame = f.Decimal(86, 4);
      r.rtdOffset = f.Decimal(90, 5);
      r.interfaceName = f.Text(95, RTD_LONG_NAME);
      r.format = f.Text(127, RTD_LONG_NAME);
      r.append = f.Decimal(159, 1);
      r.text = f.TextToEot(169);
      break;
    case ZLPC_REQ_INTCFG:
      r.interfaceName = f.Text(13, RTD_LONG_NAME);
      break;
    case ZLPC_INTCFG_DATA:
      r.interfaceName = f.Text(13, RTD_LONG_NAME);
      r.text = f.TextToEot(54);
      break;
    case ZLPC_INTSEL_DATA:
      r.interfaceName = f.Text(13, RTD_LONG_NAME);
      r.selName = f.Text(45, RTD_LONG_NAME);
      r.text = f.TextToEot(86);
      break;
    case ZLPC_ERTD_RESPONSE:
      r.code = f.Decimal(13, 2);
      break;
    default:
      if (!ReadGeneric(packet, r)) {
        // ReadGeneric may have set params or hasData before it failed, so the record is cleared
        // down to the response digit.
        r = ERtdRecord();
        r.response = f.Decimal(1, 1);
        return ERtdParse::Parsed;
      }
      break;
  }
  // Set last, so command differs from -1 only when the whole packet was read.
  r.command = command;
  return ERtdParse::Parsed;
}

bool ParseSRtdPacket(RtdBytes packet, SRtdRecord& record) {
  record = SRtdRecord();
  if (packet.size() < SRTD_MIN_LENGTH) return false;
  record.changeFlag = ReadRtdDecimal(packet.subspan(1, 1));
  // The frame number is split: tens and units at offset 2, hundreds at offset 5 behind the dimming
  // digit. Frame 257 arrives as "57" and "2", giving 57 + 100 * 2.
  record.frame = ReadRtdDecimal(packet.subspan(2, 2)) + 100 * ReadRtdDecimal(packet.subspan(5, 1));
  record.dimming = ReadRtdDecimal(packet.subspan(4, 1));
  // The final byte is left out as the EOT without being compared; a 9-byte packet gives empty
  // text.
  record.text = packet.subspan(SRTD_HEADER_LENGTH, packet.size() - SRTD_HEADER_LENGTH - 1);
  return true;
}
