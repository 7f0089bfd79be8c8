// Messages the host sends to its client on the control channel. None are defined yet.
#ifndef DUVAZEDI_PROTOCOL_CLIENT_STUB_H_
#define DUVAZEDI_PROTOCOL_CLIENT_STUB_H_

namespace duvazedi {
namespace protocol {

class ClientStub {
 public:
  virtual ~ClientStub() = default;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_CLIENT_STUB_H_
