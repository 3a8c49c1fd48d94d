// A client of the system bus, speaking its protocol over the bus daemon's
// unix socket: look an object up, invoke one of its methods and turn the
// reply into the JSON text the `ubus` command line prints. Nothing of the
// call (its message may hold a password or a session id) ever appears on a
// command line. One Client is one connection, used from one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::ubus {

using Clock = std::chrono::steady_clock;

// The bus's own status codes, as they travel in a status message.
enum Status : int {
  kOk = 0,
  kInvalidCommand = 1,
  kInvalidArgument = 2,
  kMethodNotFound = 3,
  kNotFound = 4,
  kNoData = 5,
  kPermissionDenied = 6,
  kTimeout = 7,
  kNotSupported = 8,
  kUnknownError = 9,
  kConnectionFailed = 10,
  kNoMemory = 11,
  kParseError = 12,
  kSystemError = 13,
};

// The words the command line prints for a status ("Not found", "No
// response", ...; "Unknown error: N" beyond the known ones).
std::string statusText(int status);

inline constexpr const char* kDefaultSocket = "/var/run/ubus/ubus.sock";

struct Limits {
  // Bytes of one bus message, and of the reply's JSON text, at the most.
  size_t replyBytes = 1 << 20;
  // Tables and arrays inside one another at the most.
  int depth = 32;
};

enum class Fail {
  None,
  Status,     // the bus or the object answered a status other than OK
  Connect,    // no bus daemon at the socket
  Lost,       // the daemon closed the connection mid-call
  Malformed,  // a message that breaks the protocol
  Timeout,    // the deadline passed first (status kTimeout)
  TooLarge,   // a message or the reply text beyond Limits::replyBytes
  TooDeep,    // nesting beyond Limits::depth
  BadArgs,    // the message is no JSON object (status kParseError)
};

struct Reply {
  Fail fail = Fail::None;
  // The status the command line would have ended with: the answer's, or
  // kTimeout, kConnectionFailed, kParseError, kNoMemory for our own causes.
  int status = kOk;
  // Every data message of the answer as `ubus call` prints it (tab-indented
  // JSON and a newline each); empty when the object sent none.
  std::string json;
  // Empty on success; otherwise what the command line prints on its error
  // stream, without the call's arguments: "Command failed: ubus call OBJ
  // METHOD (Not found)", "Command failed: Not found" for an object that is
  // not there, "Failed to connect to ubus" without a daemon. A cause the
  // command line has no words for is said in ours: "(Connection lost)",
  // "(Reply too large)", "(Reply too deep)", "(Malformed reply)".
  std::string error;
  bool ok() const { return fail == Fail::None; }
};

class Client {
 public:
  explicit Client(std::string socketPath = kDefaultSocket, Limits limits = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Looks `object` up and invokes `method` with `message` (a JSON object;
  // empty means {}), all before `deadline`. Connects on first use and again
  // after the daemon went away between calls. An object's id is kept for the
  // connection's later calls; a Not found answer to a kept id looks the
  // object up again (it may have registered anew) and, when its id changed,
  // invokes once more.
  Reply call(std::string_view object, std::string_view method, std::string_view message,
             Clock::time_point deadline);

  void close();

 private:
  struct Msg;
  bool connect(Clock::time_point deadline, Reply& r);
  bool stale();
  bool send(uint8_t type, uint32_t peer, const std::string& body, Clock::time_point deadline,
            Reply& r);
  bool receive(Msg& m, Clock::time_point deadline, Reply& r);
  // Sends (out) or receives exactly `want` bytes before the deadline.
  bool transfer(char* p, size_t want, bool out, Clock::time_point deadline, Reply& r);
  bool lookup(std::string_view object, uint32_t& id, Clock::time_point deadline, Reply& r);
  // Sends the invoke and collects its answer into r.
  void invoke(uint32_t id, std::string_view method, const std::string& data,
              Clock::time_point deadline, Reply& r);

  std::string path_;
  Limits limits_;
  int fd_ = -1;
  uint16_t seq_ = 0;
  // Ids looked up on this connection (a program calls a handful of objects;
  // dropped with the connection).
  std::vector<std::pair<std::string, uint32_t>> ids_;
};

// The JSON text `ubus call` prints for the blobmsg table `data` (the
// payload of a reply's data attribute, `len` bytes) without its newline,
// or Malformed, TooDeep, TooLarge. Exposed for the fuzz target.
struct Decoded {
  Fail fail = Fail::None;
  std::string json;
};
Decoded formatData(const uint8_t* data, size_t len, const Limits& limits);

// The blobmsg table of a JSON object text; false when it is not one.
bool encodeMessage(std::string_view message, std::string& out);

}  // namespace orv::ubus
