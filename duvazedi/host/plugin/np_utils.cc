/*
 * Converts between browser script values and C++ ones, and counts references on script objects.
 * Reading copies the text into a std::string, so the result outlives its source. Writing
 * overwrites the variant without releasing what it held, so release any owned value first.
 */
#include "duvazedi/host/plugin/np_utils.h"

#include <string.h>

#include "duvazedi/host/plugin/browser_functions.h"

namespace duvazedi {

std::string StringFromNPIdentifier(NPIdentifier identifier) {
  if (!NPN_IdentifierIsString(identifier)) return std::string();
  NPUTF8* chars = NPN_UTF8FromIdentifier(identifier);
  if (!chars) return std::string();
  // Copy before the free below: the browser allocated these characters for the caller.
  std::string name(chars);
  NPN_MemFree(chars);
  return name;
}

std::string StringFromNPVariant(const NPVariant& variant) {
  if (variant.type != NPVariantType_String) return std::string();
  const NPString& value = variant.value.stringValue;
  if (!value.UTF8Characters) return std::string();
  // The length is passed because the characters need not end in NUL; embedded NULs survive.
  return std::string(value.UTF8Characters, value.UTF8Length);
}

void VoidToNPVariant(NPVariant* variant) {
  variant->type = NPVariantType_Void;
  variant->value.objectValue = nullptr;
}

void BoolToNPVariant(bool value, NPVariant* variant) {
  variant->type = NPVariantType_Bool;
  variant->value.boolValue = value;
}

void Int32ToNPVariant(int32_t value, NPVariant* variant) {
  variant->type = NPVariantType_Int32;
  variant->value.intValue = value;
}

bool StringToNPVariant(const std::string& value, NPVariant* variant) {
  // One byte more than the text, so that a browser that reads up to a NUL stops there.
  auto* chars = static_cast<NPUTF8*>(NPN_MemAlloc(static_cast<uint32_t>(value.size() + 1)));
  if (!chars) {
    VoidToNPVariant(variant);
    return false;
  }
  memcpy(chars, value.data(), value.size());
  chars[value.size()] = '\0';
  variant->type = NPVariantType_String;
  variant->value.stringValue.UTF8Characters = chars;
  // The terminator is not counted: "abc" allocates 4 bytes and reports 3.
  variant->value.stringValue.UTF8Length = static_cast<uint32_t>(value.size());
  return true;
}

void ObjectToNPVariant(NPObject* object, NPVariant* variant) {
  variant->type = NPVariantType_Object;
  variant->value.objectValue = object;
}

// object_ is already null from its member initializer, so the assignment only retains.
ScopedRefNPObject::ScopedRefNPObject(NPObject* object) { *this = object; }

// Assigning null gives up the held reference, if there is one.
ScopedRefNPObject::~ScopedRefNPObject() { *this = nullptr; }

ScopedRefNPObject& ScopedRefNPObject::operator=(NPObject* object) {
  if (object) NPN_RetainObject(object);
  if (object_) NPN_ReleaseObject(object_);
  object_ = object;
  return *this;
}

}  // namespace duvazedi
