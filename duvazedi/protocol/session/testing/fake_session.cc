/*
 * Stream channel requests are parked by name in pending_ until ConnectChannel or FailChannel
 * answers them or CancelChannelCreation drops them. State changes pass through SetState, which the
 * closing calls and AuthenticateAndConnectChannels share. Nothing is posted to a loop: each
 * callback runs inside the call that triggers it, so its effects are visible when that call
 * returns.
 */
#include "duvazedi/protocol/session/testing/fake_session.h"

#include <utility>

#include "base/logging.h"
#include "duvazedi/protocol/session/transport.h"
#include "duvazedi/protocol/wire/serialize_and_frame.h"

namespace duvazedi {
namespace protocol {

FakeSession::FakeSession(const std::string& jid)
    : jid_(jid), candidate_config_(CandidateSessionConfig::CreateDefault()) {
  config_.set_video_config(
      ChannelConfig(ChannelConfig::TRANSPORT_STREAM, 2, ChannelConfig::CODEC_VP8));
}

FakeSession::~FakeSession() = default;

void FakeSession::SetStateChangeCallback(const StateChangeCallback& callback) {
  state_callback_ = callback;
}

void FakeSession::SetRouteChangeCallback(const RouteChangeCallback& callback) {
  route_callback_ = callback;
}

void FakeSession::CreateStreamChannel(const std::string& name,
                                      const StreamChannelCallback& callback) {
  // A second request under the same name replaces the first callback, which then never runs.
  pending_[name] = callback;
}

void FakeSession::CreateDatagramChannel(const std::string&,
                                        const DatagramChannelCallback& callback) {
  // Fails before this call returns, so a datagram name never becomes pending.
  callback.Run(nullptr);
}

void FakeSession::CancelChannelCreation(const std::string& name) {
  // The dropped callback is not told. The name is recorded even if nothing was pending under it.
  pending_.erase(name);
  cancelled_.push_back(name);
}

void FakeSession::Close() {
  ++close_calls_;
  SetState(CLOSED);
}

void FakeSession::CloseWithError(ErrorCode error) {
  ++close_calls_;
  // Set before the state changes, so a callback that reads error() on FAILED gets this code.
  error_ = error;
  SetState(FAILED);
}

void FakeSession::SetState(State state) {
  if (state == state_ || state_ == CLOSED || state_ == FAILED) return;
  state_ = state;
  // The receiver may destroy this session once it has ended.
  if (!state_callback_.is_null()) state_callback_.Run(state);
}

void FakeSession::ReportRouteChange(const std::string& channel_name, const TransportRoute& route) {
  if (!route_callback_.is_null()) route_callback_.Run(channel_name, route);
}

std::unique_ptr<net::InMemoryStreamSocket> FakeSession::ConnectChannel(const std::string& name) {
  auto pair = net::InMemoryStreamSocket::CreatePair();
  StreamChannelCallback callback = pending_.at(name);
  // Erased before the callback runs, so a new request made under this name from inside the
  // callback survives. The at() above throws if the name is not pending.
  pending_.erase(name);
  callback.Run(std::move(pair.first));
  return std::move(pair.second);
}

void FakeSession::FailChannel(const std::string& name) {
  StreamChannelCallback callback = pending_.at(name);
  pending_.erase(name);
  callback.Run(nullptr);
}

FakeSession::Peers FakeSession::AuthenticateAndConnectChannels() {
  // The state callback may request the three channels during this call; any of them still not
  // pending afterwards makes ConnectChannel throw.
  SetState(AUTHENTICATED);
  Peers peers;
  peers.control = ConnectChannel("control");
  peers.event = ConnectChannel("event");
  peers.video = ConnectChannel("video");
  return peers;
}

void WriteFramedMessage(net::InMemoryStreamSocket* peer,
                        const google::protobuf::MessageLite& message) {
  scoped_refptr<net::IOBufferWithSize> frame = SerializeAndFrameMessage(message);
  const int size = static_cast<int>(frame->size());
  const int result = peer->Write(frame.get(), size, net::CompletionCallback([](int) {}));
  // A write that is taken only in part fails here; a pending one is accepted and its later result
  // ignored.
  CHECK(result == size || result == net::ERR_IO_PENDING);
}

}  // namespace protocol
}  // namespace duvazedi
