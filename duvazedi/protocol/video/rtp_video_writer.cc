/*
 * Sends VP8 packets as RTP datagrams and manages the two channels this needs. Init requests both,
 * and OnChannelReady, which takes the answers in either order, reports success when both are there
 * or failure at the first one missing. ProcessVideoPacket then cuts the data into chunks and hands
 * each to rtp_writer_, which adds the headers and queues it. Close stops that writer before it
 * drops the sockets.
 */
#include "duvazedi/protocol/video/rtp_video_writer.h"

#include <algorithm>

#include "base/logging.h"
#include "duvazedi/base/compound_buffer.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/session/session.h"

namespace duvazedi {
namespace protocol {

namespace {
const char kVideoRtpChannelName[] = "videortp";
const char kVideoRtcpChannelName[] = "videortpc";
}  // namespace

RtpVideoWriter::RtpVideoWriter(scoped_refptr<base::MessageLoopProxy> message_loop)
    : rtp_writer_(std::move(message_loop)) {}

RtpVideoWriter::~RtpVideoWriter() { Close(); }

void RtpVideoWriter::Init(Session* session, const InitializedCallback& callback) {
  session_ = session;
  initialized_callback_ = callback;
  // The bound flag tells OnChannelReady which of the two channels answered.
  session_->CreateDatagramChannel(
      kVideoRtpChannelName,
      base::Bind(&RtpVideoWriter::OnChannelReady, weak_factory_.GetWeakPtr(), true));
  session_->CreateDatagramChannel(
      kVideoRtcpChannelName,
      base::Bind(&RtpVideoWriter::OnChannelReady, weak_factory_.GetWeakPtr(), false));
}

void RtpVideoWriter::OnChannelReady(bool rtp, std::unique_ptr<net::Socket> socket) {
  if (!socket) {
    // Only the first failure is reported.
    if (!initialized_) {
      // initialized_ means that the result was reported, not that the channels work; setting it
      // first guards against a nested report.
      initialized_ = true;
      base::ResetAndRun(initialized_callback_, false);
    }
    return;
  }

  if (rtp) {
    DCHECK(!rtp_channel_.get());
    rtp_channel_ = std::move(socket);
    rtp_writer_.Init(rtp_channel_.get());
  } else {
    DCHECK(!rtcp_channel_.get());
    rtcp_channel_ = std::move(socket);
  }

  if (rtp_channel_ && rtcp_channel_) {
    // A failure of the other channel may already have been reported.
    if (initialized_) return;
    initialized_ = true;
    base::ResetAndRun(initialized_callback_, true);
  }
}

void RtpVideoWriter::Close() {
  // Goes first because rtp_writer_ still points at the socket that the next line destroys.
  rtp_writer_.Close();
  rtp_channel_.reset();
  rtcp_channel_.reset();
  if (session_) {
    session_->CancelChannelCreation(kVideoRtpChannelName);
    session_->CancelChannelCreation(kVideoRtcpChannelName);
    session_ = nullptr;
  }
}

bool RtpVideoWriter::is_connected() { return rtp_channel_ && rtcp_channel_; }

void RtpVideoWriter::ProcessVideoPacket(VideoPacket* packet, const base::Closure& done) {
  const std::string& data = packet->data();
  if (data.empty()) {
    // Nothing changed: RTP has no datagram for that, and the client keeps showing
    // the last frame.
    done.Run();
    return;
  }
  // Data without a format is dropped here too, since the unset encoding does not read as VP8.
  if (packet->format().encoding() != VideoPacketFormat::ENCODING_VP8) {
    LOG(ERROR) << "Only VP8 is supported in RTP; dropping a packet with encoding "
               << packet->format().encoding() << ".";
    done.Run();
    return;
  }

  CompoundBuffer payload;
  payload.AppendCopyOf(data.data(), static_cast<int>(data.size()));

  const bool first_packet = (packet->flags() & VideoPacket::FIRST_PACKET) != 0;
  const bool last_packet = (packet->flags() & VideoPacket::LAST_PACKET) != 0;
  const int total = payload.total_bytes();
  int position = 0;
  while (position < total) {
    // 3000 bytes are cut at 1200 and 2400, giving pieces of 1200, 1200 and 600.
    int size = std::min(kMtu, total - position);
    int end = position + size;

    Vp8Descriptor descriptor;
    descriptor.frame_beginning = first_packet && position == 0;
    // Only the datagram that ends a packet flagged LAST_PACKET carries the marker.
    bool marker = end == total && last_packet;
    // Fragment state describes the place within this packet, not within the frame: 10 bytes from
    // mid-frame are NOT_FRAGMENTED with frame_beginning false.
    if (position == 0) {
      descriptor.fragmentation_info =
          end == total ? Vp8Descriptor::NOT_FRAGMENTED : Vp8Descriptor::FIRST_FRAGMENT;
    } else {
      descriptor.fragmentation_info =
          end == total ? Vp8Descriptor::LAST_FRAGMENT : Vp8Descriptor::MIDDLE_FRAGMENT;
    }

    CompoundBuffer chunk;
    chunk.CopyFrom(payload, position, end);
    // All pieces of a packet share its timestamp, cut to 32 bits.
    rtp_writer_.SendPacket(static_cast<uint32_t>(packet->timestamp()), marker, descriptor, chunk);
    position = end;
  }
  DCHECK(position == payload.total_bytes());

  // The datagrams hold their own copies; the packet is no longer needed.
  done.Run();
}

int RtpVideoWriter::GetPendingPackets() { return rtp_writer_.GetPendingPackets(); }

}  // namespace protocol
}  // namespace duvazedi
