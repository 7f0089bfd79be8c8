// Small helpers over the scripting types: names from identifiers, variants from and to
// strings, and a holder of one object reference.
#ifndef DUVAZEDI_HOST_PLUGIN_NP_UTILS_H_
#define DUVAZEDI_HOST_PLUGIN_NP_UTILS_H_

#include <string>

#include "duvazedi/host/plugin/npapi/npapi_types.h"

namespace duvazedi {

// The name of a string identifier; the empty string for an integer one (an index).
std::string StringFromNPIdentifier(NPIdentifier identifier);

// The text of a string variant; the empty string for any other type.
std::string StringFromNPVariant(const NPVariant& variant);

// Variants handed to the browser. A string is copied into memory from NPN_MemAlloc,
// which the browser frees; on allocation failure the variant is void and false returned.
void VoidToNPVariant(NPVariant* variant);
void BoolToNPVariant(bool value, NPVariant* variant);
void Int32ToNPVariant(int32_t value, NPVariant* variant);
bool StringToNPVariant(const std::string& value, NPVariant* variant);
// Holds no reference: the caller retains |object| if the variant is to own one.
void ObjectToNPVariant(NPObject* object, NPVariant* variant);

// One reference to an object, or none. Taking a new object retains it before the old one
// is released, so assigning the held object to itself is safe.
class ScopedRefNPObject {
 public:
  ScopedRefNPObject() = default;
  explicit ScopedRefNPObject(NPObject* object);
  ScopedRefNPObject(const ScopedRefNPObject&) = delete;
  ScopedRefNPObject& operator=(const ScopedRefNPObject&) = delete;
  ~ScopedRefNPObject();

  ScopedRefNPObject& operator=(NPObject* object);
  NPObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  NPObject* object_ = nullptr;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_PLUGIN_NP_UTILS_H_
