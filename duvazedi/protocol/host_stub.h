// Control requests a client makes of the host. None are defined yet; the interface keeps
// the place where they will arrive.
#ifndef DUVAZEDI_PROTOCOL_HOST_STUB_H_
#define DUVAZEDI_PROTOCOL_HOST_STUB_H_

namespace duvazedi {
namespace protocol {

class HostStub {
 public:
  virtual ~HostStub() = default;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_HOST_STUB_H_
