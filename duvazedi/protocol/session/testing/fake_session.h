// A Session for unit tests: the test moves it through its states and hands out its
// channels by name, as one end of an in-memory socket pair.
#ifndef DUVAZEDI_PROTOCOL_SESSION_TESTING_FAKE_SESSION_H_
#define DUVAZEDI_PROTOCOL_SESSION_TESTING_FAKE_SESSION_H_

#include <google/protobuf/message_lite.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "duvazedi/protocol/session/candidate_session_config.h"
#include "duvazedi/protocol/session/session.h"
#include "net/testing/in_memory_socket.h"

namespace duvazedi {
namespace protocol {

// Single-threaded, like the sessions it stands in for. Its offer is the default
// candidate configuration and its chosen configuration a VP8 stream until the test or
// the host sets others.
class FakeSession : public Session {
 public:
  explicit FakeSession(const std::string& jid = "client@example.com/r");
  ~FakeSession() override;

  // Session:
  void SetStateChangeCallback(const StateChangeCallback& callback) override;
  void SetRouteChangeCallback(const RouteChangeCallback& callback) override;
  ErrorCode error() override { return error_; }
  void CreateStreamChannel(const std::string& name, const StreamChannelCallback& callback) override;
  void CreateDatagramChannel(const std::string& name,
                             const DatagramChannelCallback& callback) override;
  void CancelChannelCreation(const std::string& name) override;
  const std::string& jid() override { return jid_; }
  const CandidateSessionConfig* candidate_config() override { return candidate_config_.get(); }
  const SessionConfig& config() override { return config_; }
  void set_config(const SessionConfig& config) override { config_ = config; }
  // Moves to CLOSED unless the session has ended already, as a real session does.
  void Close() override;
  void CloseWithError(ErrorCode error) override;

  // Test controls. SetState reports a change to the callback; an ended session stays
  // ended.
  void SetState(State state);
  State state() const { return state_; }
  void set_error(ErrorCode error) { error_ = error; }
  void set_candidate_config(std::unique_ptr<CandidateSessionConfig> config) {
    candidate_config_ = std::move(config);
  }
  void ReportRouteChange(const std::string& channel_name, const TransportRoute& route);
  // Connects channel |name| to one end of an in-memory pair; returns the other end.
  std::unique_ptr<net::InMemoryStreamSocket> ConnectChannel(const std::string& name);
  // Makes the pending creation of channel |name| fail.
  void FailChannel(const std::string& name);
  // SetState(AUTHENTICATED), then connects "control", "event" and "video".
  struct Peers {
    std::unique_ptr<net::InMemoryStreamSocket> control, event, video;
  };
  Peers AuthenticateAndConnectChannels();
  bool has_pending(const std::string& name) const { return pending_.count(name) > 0; }
  const std::vector<std::string>& cancelled() const { return cancelled_; }
  int close_calls() const { return close_calls_; }

 private:
  const std::string jid_;
  State state_ = CONNECTING;
  ErrorCode error_ = OK;
  StateChangeCallback state_callback_;
  RouteChangeCallback route_callback_;
  std::map<std::string, StreamChannelCallback> pending_;
  std::vector<std::string> cancelled_;
  std::unique_ptr<CandidateSessionConfig> candidate_config_;
  SessionConfig config_;
  int close_calls_ = 0;
};

// Writes |message|, framed as the channels carry it, from |peer|, the client's end of a
// channel; the host reads it once the loop runs.
void WriteFramedMessage(net::InMemoryStreamSocket* peer,
                        const google::protobuf::MessageLite& message);

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_SESSION_TESTING_FAKE_SESSION_H_
