// State datagrams as a device (or anything else on the network) may send
// them, read through the senders' own collection path on loopback.
//
// Input: byte 0 picks the path (bit 0: the unicast sender with its answer
// rules, whose loopback target is refused like every address that may not be
// a device, so nothing it reads here may count; bit 1: send from 127.0.0.2
// instead of 127.0.0.1; bit 2: read as a command-4 reply), the rest is the
// datagram.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "discovery/device_state_map.h"
#include "discovery/state_message.h"
#include "discovery/state_sender.h"
#include "discovery/state_sender_unicast.h"
#include "fuzz_support.h"
#include "fuzz_targets.h"
#include "platform/time_scale.h"

namespace {

constexpr uint32_t kInside = 0x7F000001;   // 127.0.0.1, refused as the unicast sender's target
constexpr uint32_t kOutside = 0x7F000002;  // 127.0.0.2

int BoundSocket(uint32_t address) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local;
  memset(&local, 0, sizeof(local));
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(address);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t BoundPort(int fd) {
  sockaddr_in local;
  memset(&local, 0, sizeof(local));
  socklen_t length = sizeof(local);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

// The port a sender receives on. The unicast sender's fixed port may be
// taken on this machine; it then gets one of the system's.
uint16_t ReceivingPort(CxKAVStateSender& sender) {
  const int fd = sender.Socket().MainSocket();
  if (fd < 0) return 0;
  if (const uint16_t port = BoundPort(fd); port != 0) return port;
  sockaddr_in local;
  memset(&local, 0, sizeof(local));
  local.sin_family = AF_INET;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return 0;
  return BoundPort(fd);
}

struct StateFixture {
  StateFixture() : plain(StateSenderSettings(), 0), unicast(StateSenderSettings()) {
    platform::SetTimeScale(0.0);
    (void)unicast.AddTarget(kInside);
    plainPort = ReceivingPort(plain);
    unicastPort = ReceivingPort(unicast);
    inside = BoundSocket(kInside);
    outside = BoundSocket(kOutside);
    FUZZ_CHECK(plainPort != 0 && unicastPort != 0 && inside >= 0 && outside >= 0,
               "loopback sockets for the state senders");
  }
  ~StateFixture() {
    close(inside);
    close(outside);
  }

  CxKAVStateSender plain;
  CxKAVStateSenderUnicast unicast;
  uint16_t plainPort = 0;
  uint16_t unicastPort = 0;
  int inside = -1;
  int outside = -1;
};

StateFixture& Fixture() {
  static StateFixture fixture;
  return fixture;
}

bool Terminated(const char* field, size_t size) {
  return memchr(field, '\0', size) != nullptr;
}

uint32_t BigEndianAt(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         bytes[3];
}

}  // namespace

int FuzzStateDatagram(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  StateFixture& fixture = Fixture();
  const bool useUnicast = data[0] & 1;
  const bool fromOutside = data[0] & 2;
  const bool asCommand4 = data[0] & 4;
  const uint8_t* datagram = data + 1;
  const size_t length = size - 1;

  CxKAVStateSender& sender = useUnicast ? fixture.unicast : fixture.plain;
  sockaddr_in to;
  memset(&to, 0, sizeof(to));
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(useUnicast ? fixture.unicastPort : fixture.plainPort);
  const int from = fromOutside ? fixture.outside : fixture.inside;
  if (sendto(from, datagram, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) !=
      static_cast<ssize_t>(length))
    return 0;
  // Loopback delivers within sendto; the wait only covers a slow scheduler.
  (void)fuzz::WaitReadable(sender.Socket().MainSocket(), 1000);

  // What the socket hands over: longer datagrams are cut to the buffer.
  const size_t received = std::min<size_t>(length, kSocketBufferSize);
  if (asCommand4) {
    Command4ReplyBody body;
    const bool taken = sender.ReceiveCommand4Reply(body);
    FUZZ_CHECK(!taken || received >= static_cast<size_t>(kCommand4ReplyLength),
               "a command-4 reply shorter than its layout was taken");
    return 0;
  }

  DeviceStateMap map;
  (void)sender.CollectStates(map);
  const uint32_t count = map.Count();
  FUZZ_CHECK(count <= 1, "one datagram gave more than one record");
  if (count == 0) return 0;
  FUZZ_CHECK(!useUnicast, "the unicast sender took an answer for an address of loopback");
  FUZZ_CHECK(received >= static_cast<size_t>(kStateMessageMinLength),
             "a state message shorter than its record was taken");

  uint32_t address = 0;
  DeviceStateRecord record;
  FUZZ_CHECK(map.Next(false, address, record), "the map counts an entry it cannot hand out");
  FUZZ_CHECK(Terminated(record.HostName, sizeof(record.HostName)) &&
                 Terminated(record.SerialNumber, sizeof(record.SerialNumber)) &&
                 Terminated(record.FirmwareRelease, sizeof(record.FirmwareRelease)) &&
                 Terminated(record.HardwareRelease, sizeof(record.HardwareRelease)),
             "a record text left unterminated");
  const bool trailerNamed =
      received >= static_cast<size_t>(kStateMessageLength) && datagram[kStateMessageMinLength] != 0;
  const uint32_t expected = trailerNamed ? BigEndianAt(datagram + kStateMessageMinLength + 1)
                                         : (fromOutside ? kOutside : kInside);
  FUZZ_CHECK(address == expected, "the record is filed under the wrong address");
  return 0;
}

QMT_FUZZ_ENTRY_POINT(FuzzStateDatagram)
