/*
 * Builds each RTP datagram in one buffer and passes it to a buffered writer, which holds the
 * queue. SendPacket stamps the next sequence number, then lays header, descriptor and payload end
 * to end. Init has to supply the socket before packets can go out, and Close ends the use of it.
 */
#include "duvazedi/protocol/video/rtp_writer.h"

#include "base/logging.h"

namespace duvazedi {
namespace protocol {

RtpWriter::RtpWriter(scoped_refptr<base::MessageLoopProxy> message_loop)
    : buffered_rtp_writer_(base::MakeRefCounted<BufferedDatagramWriter>(std::move(message_loop))) {}

RtpWriter::~RtpWriter() = default;

void RtpWriter::Init(net::Socket* rtp_socket) {
  buffered_rtp_writer_->Init(rtp_socket, BufferedSocketWriterBase::WriteFailedCallback());
}

void RtpWriter::Close() { buffered_rtp_writer_->Close(); }

void RtpWriter::SendPacket(uint32_t timestamp, bool marker, const Vp8Descriptor& vp8_descriptor,
                           const CompoundBuffer& payload) {
  RtpHeader header;
  header.padding = false;
  header.extension = false;
  header.sources = 0;
  header.marker = marker;
  header.payload_type = kVp8PayloadType;
  header.timestamp = timestamp;
  header.sync_source_id = 0;
  // Wraps after 65536 datagrams, as RTP sequence numbers do.
  header.sequence_number = static_cast<uint16_t>(packet_number_ & 0xffff);
  // The counter's own wrap at 2^32 is a multiple of 65536, so the sequence carries on unbroken.
  ++packet_number_;

  int header_size = GetRtpHeaderSize(header);
  // 12 + 1 + 1200 = 1213 bytes for a full chunk.
  int total_size = header_size + kVp8DescriptorSize + payload.total_bytes();
  auto buffer = base::MakeRefCounted<net::IOBufferWithSize>(total_size);
  uint8_t* out = reinterpret_cast<uint8_t*>(buffer->data());
  PackRtpHeader(header, out, header_size);
  PackVp8Descriptor(vp8_descriptor, out + header_size, kVp8DescriptorSize);
  payload.CopyTo(buffer->data() + header_size + kVp8DescriptorSize, payload.total_bytes());

  // The closure is empty because the payload has been copied and no caller waits for this
  // datagram.
  buffered_rtp_writer_->Write(std::move(buffer), base::Closure());
}

int RtpWriter::GetPendingPackets() { return buffered_rtp_writer_->GetBufferChunks(); }

}  // namespace protocol
}  // namespace duvazedi
