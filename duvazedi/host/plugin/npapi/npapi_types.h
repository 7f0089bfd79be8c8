// The browser plug-in interface and its scripting extension, as this module and the
// plug-in container speak it: the types, constants and the two function tables that a
// browser and a plug-in exchange at load time.
//
// These are binary contracts. Every struct keeps the member order, the member types and
// the C layout that browsers and plug-ins agree on, so a module built against this file
// can be loaded by any host of the interface and the other way round. Members this system
// never calls keep their slot with an opaque pointer type; never reorder or drop one.
//
// Threads: every call in either direction happens on the browser's plug-in thread, except
// NPN_PluginThreadAsyncCall and (in our container) NPN_ScheduleTimer and
// NPN_UnscheduleTimer, which may be called from any thread.
#ifndef DUVAZEDI_HOST_PLUGIN_NPAPI_NPAPI_TYPES_H_
#define DUVAZEDI_HOST_PLUGIN_NPAPI_NPAPI_TYPES_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t NPError;
typedef uint8_t NPBool;
typedef int16_t NPReason;
typedef char* NPMIMEType;
typedef char NPUTF8;

// The interface version a browser announces in NPNetscapeFuncs::version and a plug-in in
// NPPluginFuncs::version: major in the high byte, minor in the low byte. A plug-in refuses
// a browser whose major version differs from its own (zero).
#define NP_VERSION_MAJOR 0
#define NP_VERSION_MINOR 27

// Results of the entry points and instance calls.
#define NPERR_NO_ERROR 0
#define NPERR_GENERIC_ERROR 1
#define NPERR_INVALID_INSTANCE_ERROR 2
#define NPERR_INVALID_FUNCTABLE_ERROR 3
#define NPERR_MODULE_LOAD_FAILED_ERROR 4
#define NPERR_OUT_OF_MEMORY_ERROR 5
#define NPERR_INVALID_PLUGIN_ERROR 6
#define NPERR_INVALID_PLUGIN_DIR_ERROR 7
#define NPERR_INCOMPATIBLE_VERSION_ERROR 8
#define NPERR_INVALID_PARAM 9
#define NPERR_INVALID_URL 10
#define NPERR_FILE_NOT_FOUND 11
#define NPERR_NO_DATA 12
#define NPERR_STREAM_NOT_SEEKABLE 13

// Modes of NPP_New.
#define NP_EMBED 1
#define NP_FULL 2

// One plug-in instance: the browser owns the struct, the plug-in its pdata.
typedef struct _NPP {
  void* pdata;  // the plug-in's per-instance object
  void* ndata;  // the browser's
} NPP_t;
typedef NPP_t* NPP;

// Types the instance calls pass around that this system never looks into.
typedef struct _NPSavedData {
  int32_t len;
  void* buf;
} NPSavedData;
typedef struct _NPWindow NPWindow;
typedef struct _NPStream NPStream;
typedef struct _NPPrint NPPrint;

// What NPP_GetValue is asked for (values are the interface's, not a sequence).
typedef enum {
  NPPVpluginNameString = 1,
  NPPVpluginDescriptionString = 2,
  NPPVpluginNeedsXEmbed = 14,
  NPPVpluginScriptableNPObject = 15,
} NPPVariable;

// What NPN_GetValue and NPP_SetValue are asked for; this system asks for none.
typedef enum {
  NPNVxDisplay = 1,
} NPNVariable;

// ---- Scripting ------------------------------------------------------------------------

// A property or method name, or an array index: an opaque handle the browser interns, so
// equal names give equal identifiers for the life of the process.
typedef void* NPIdentifier;

typedef struct _NPString {
  const NPUTF8* UTF8Characters;  // not NUL-terminated
  uint32_t UTF8Length;           // in bytes
} NPString;

typedef enum {
  NPVariantType_Void,
  NPVariantType_Null,
  NPVariantType_Bool,
  NPVariantType_Int32,
  NPVariantType_Double,
  NPVariantType_String,
  NPVariantType_Object,
} NPVariantType;

typedef struct NPObject NPObject;
typedef struct NPClass NPClass;

// A script value. Strings and objects in a variant are owned by it: an NPString's
// characters come from NPN_MemAlloc and an object holds one reference, both given up by
// NPN_ReleaseVariantValue.
typedef struct _NPVariant {
  NPVariantType type;
  union {
    bool boolValue;
    int32_t intValue;
    double doubleValue;
    NPString stringValue;
    NPObject* objectValue;
  } value;
} NPVariant;

// The class of a scriptable object: the browser calls these for every script access.
typedef NPObject* (*NPAllocateFunctionPtr)(NPP npp, NPClass* aClass);
typedef void (*NPDeallocateFunctionPtr)(NPObject* npobj);
typedef void (*NPInvalidateFunctionPtr)(NPObject* npobj);
typedef bool (*NPHasMethodFunctionPtr)(NPObject* npobj, NPIdentifier name);
typedef bool (*NPInvokeFunctionPtr)(NPObject* npobj, NPIdentifier name, const NPVariant* args,
                                    uint32_t argCount, NPVariant* result);
typedef bool (*NPInvokeDefaultFunctionPtr)(NPObject* npobj, const NPVariant* args,
                                           uint32_t argCount, NPVariant* result);
typedef bool (*NPHasPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
typedef bool (*NPGetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name, NPVariant* result);
typedef bool (*NPSetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name,
                                         const NPVariant* value);
typedef bool (*NPRemovePropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
typedef bool (*NPEnumerationFunctionPtr)(NPObject* npobj, NPIdentifier** value, uint32_t* count);
typedef bool (*NPConstructFunctionPtr)(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                       NPVariant* result);

// structVersion values: 2 added enumerate, 3 added construct.
#define NP_CLASS_STRUCT_VERSION_ENUM 2
#define NP_CLASS_STRUCT_VERSION_CTOR 3
#define NP_CLASS_STRUCT_VERSION NP_CLASS_STRUCT_VERSION_CTOR

struct NPClass {
  uint32_t structVersion;
  NPAllocateFunctionPtr allocate;  // null: the browser allocates a bare NPObject
  NPDeallocateFunctionPtr deallocate;
  NPInvalidateFunctionPtr invalidate;
  NPHasMethodFunctionPtr hasMethod;
  NPInvokeFunctionPtr invoke;
  NPInvokeDefaultFunctionPtr invokeDefault;
  NPHasPropertyFunctionPtr hasProperty;
  NPGetPropertyFunctionPtr getProperty;
  NPSetPropertyFunctionPtr setProperty;
  NPRemovePropertyFunctionPtr removeProperty;
  NPEnumerationFunctionPtr enumerate;
  NPConstructFunctionPtr construct;
};

// Every scriptable object starts with these two members; a class's allocate may return a
// larger record that begins with them.
struct NPObject {
  NPClass* _class;
  uint32_t referenceCount;
};

// ---- The plug-in's function table (filled by the plug-in) -----------------------------

typedef NPError (*NPP_NewProcPtr)(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc,
                                  char* argn[], char* argv[], NPSavedData* saved);
typedef NPError (*NPP_DestroyProcPtr)(NPP instance, NPSavedData** save);
typedef NPError (*NPP_SetWindowProcPtr)(NPP instance, NPWindow* window);
typedef NPError (*NPP_NewStreamProcPtr)(NPP instance, NPMIMEType type, NPStream* stream,
                                        NPBool seekable, uint16_t* stype);
typedef NPError (*NPP_DestroyStreamProcPtr)(NPP instance, NPStream* stream, NPReason reason);
typedef void (*NPP_StreamAsFileProcPtr)(NPP instance, NPStream* stream, const char* fname);
typedef int32_t (*NPP_WriteReadyProcPtr)(NPP instance, NPStream* stream);
typedef int32_t (*NPP_WriteProcPtr)(NPP instance, NPStream* stream, int32_t offset, int32_t len,
                                    void* buffer);
typedef void (*NPP_PrintProcPtr)(NPP instance, NPPrint* platformPrint);
typedef int16_t (*NPP_HandleEventProcPtr)(NPP instance, void* event);
typedef void (*NPP_URLNotifyProcPtr)(NPP instance, const char* url, NPReason reason,
                                     void* notifyData);
typedef NPError (*NPP_GetValueProcPtr)(NPP instance, NPPVariable variable, void* ret_value);
typedef NPError (*NPP_SetValueProcPtr)(NPP instance, NPNVariable variable, void* value);
typedef void (*NPP_OpaqueProcPtr)(void);  // a slot this system neither fills nor calls

typedef struct _NPPluginFuncs {
  uint16_t size;     // set by the browser: bytes of the table it passed
  uint16_t version;  // set by the plug-in
  NPP_NewProcPtr newp;
  NPP_DestroyProcPtr destroy;
  NPP_SetWindowProcPtr setwindow;
  NPP_NewStreamProcPtr newstream;
  NPP_DestroyStreamProcPtr destroystream;
  NPP_StreamAsFileProcPtr asfile;
  NPP_WriteReadyProcPtr writeready;
  NPP_WriteProcPtr write;
  NPP_PrintProcPtr print;
  NPP_HandleEventProcPtr event;
  NPP_URLNotifyProcPtr urlnotify;
  void* javaClass;
  NPP_GetValueProcPtr getvalue;
  NPP_SetValueProcPtr setvalue;
  NPP_OpaqueProcPtr gotfocus;
  NPP_OpaqueProcPtr lostfocus;
  NPP_OpaqueProcPtr urlredirectnotify;
  NPP_OpaqueProcPtr clearsitedata;
  NPP_OpaqueProcPtr getsiteswithdata;
  NPP_OpaqueProcPtr didComposite;
} NPPluginFuncs;

// ---- The browser's function table (filled by the browser) -----------------------------

typedef void (*NPN_AsyncCallFunction)(void* userData);
typedef void (*NPN_TimerFunction)(NPP npp, uint32_t timerID);

typedef void* (*NPN_MemAllocProcPtr)(uint32_t size);
typedef void (*NPN_MemFreeProcPtr)(void* ptr);
typedef NPError (*NPN_GetValueProcPtr)(NPP instance, NPNVariable variable, void* ret_value);
typedef NPIdentifier (*NPN_GetStringIdentifierProcPtr)(const NPUTF8* name);
typedef void (*NPN_GetStringIdentifiersProcPtr)(const NPUTF8** names, int32_t nameCount,
                                                NPIdentifier* identifiers);
typedef NPIdentifier (*NPN_GetIntIdentifierProcPtr)(int32_t intid);
typedef bool (*NPN_IdentifierIsStringProcPtr)(NPIdentifier identifier);
typedef NPUTF8* (*NPN_UTF8FromIdentifierProcPtr)(NPIdentifier identifier);
typedef int32_t (*NPN_IntFromIdentifierProcPtr)(NPIdentifier identifier);
typedef NPObject* (*NPN_CreateObjectProcPtr)(NPP npp, NPClass* aClass);
typedef NPObject* (*NPN_RetainObjectProcPtr)(NPObject* obj);
typedef void (*NPN_ReleaseObjectProcPtr)(NPObject* obj);
typedef bool (*NPN_InvokeProcPtr)(NPP npp, NPObject* obj, NPIdentifier methodName,
                                  const NPVariant* args, uint32_t argCount, NPVariant* result);
typedef bool (*NPN_InvokeDefaultProcPtr)(NPP npp, NPObject* obj, const NPVariant* args,
                                         uint32_t argCount, NPVariant* result);
typedef bool (*NPN_EvaluateProcPtr)(NPP npp, NPObject* obj, NPString* script, NPVariant* result);
typedef bool (*NPN_GetPropertyProcPtr)(NPP npp, NPObject* obj, NPIdentifier propertyName,
                                       NPVariant* result);
typedef bool (*NPN_SetPropertyProcPtr)(NPP npp, NPObject* obj, NPIdentifier propertyName,
                                       const NPVariant* value);
typedef bool (*NPN_RemovePropertyProcPtr)(NPP npp, NPObject* obj, NPIdentifier propertyName);
typedef bool (*NPN_HasPropertyProcPtr)(NPP npp, NPObject* obj, NPIdentifier propertyName);
typedef bool (*NPN_HasMethodProcPtr)(NPP npp, NPObject* obj, NPIdentifier propertyName);
typedef void (*NPN_ReleaseVariantValueProcPtr)(NPVariant* variant);
typedef void (*NPN_SetExceptionProcPtr)(NPObject* obj, const NPUTF8* message);
typedef bool (*NPN_EnumerateProcPtr)(NPP npp, NPObject* obj, NPIdentifier** identifier,
                                     uint32_t* count);
typedef void (*NPN_PluginThreadAsyncCallProcPtr)(NPP instance, NPN_AsyncCallFunction func,
                                                 void* userData);
typedef bool (*NPN_ConstructProcPtr)(NPP npp, NPObject* obj, const NPVariant* args,
                                     uint32_t argCount, NPVariant* result);
typedef uint32_t (*NPN_ScheduleTimerProcPtr)(NPP instance, uint32_t interval, NPBool repeat,
                                             NPN_TimerFunction timerFunc);
typedef void (*NPN_UnscheduleTimerProcPtr)(NPP instance, uint32_t timerID);
typedef void (*NPN_OpaqueProcPtr)(void);  // a slot this system neither fills nor calls

typedef struct _NPNetscapeFuncs {
  uint16_t size;     // bytes of the table
  uint16_t version;  // major << 8 | minor
  NPN_OpaqueProcPtr geturl;
  NPN_OpaqueProcPtr posturl;
  NPN_OpaqueProcPtr requestread;
  NPN_OpaqueProcPtr newstream;
  NPN_OpaqueProcPtr write;
  NPN_OpaqueProcPtr destroystream;
  NPN_OpaqueProcPtr status;
  NPN_OpaqueProcPtr uagent;
  NPN_MemAllocProcPtr memalloc;
  NPN_MemFreeProcPtr memfree;
  NPN_OpaqueProcPtr memflush;
  NPN_OpaqueProcPtr reloadplugins;
  NPN_OpaqueProcPtr getJavaEnv;
  NPN_OpaqueProcPtr getJavaPeer;
  NPN_OpaqueProcPtr geturlnotify;
  NPN_OpaqueProcPtr posturlnotify;
  NPN_GetValueProcPtr getvalue;
  NPN_OpaqueProcPtr setvalue;
  NPN_OpaqueProcPtr invalidaterect;
  NPN_OpaqueProcPtr invalidateregion;
  NPN_OpaqueProcPtr forceredraw;
  NPN_GetStringIdentifierProcPtr getstringidentifier;
  NPN_GetStringIdentifiersProcPtr getstringidentifiers;
  NPN_GetIntIdentifierProcPtr getintidentifier;
  NPN_IdentifierIsStringProcPtr identifierisstring;
  NPN_UTF8FromIdentifierProcPtr utf8fromidentifier;
  NPN_IntFromIdentifierProcPtr intfromidentifier;
  NPN_CreateObjectProcPtr createobject;
  NPN_RetainObjectProcPtr retainobject;
  NPN_ReleaseObjectProcPtr releaseobject;
  NPN_InvokeProcPtr invoke;
  NPN_InvokeDefaultProcPtr invokeDefault;
  NPN_EvaluateProcPtr evaluate;
  NPN_GetPropertyProcPtr getproperty;
  NPN_SetPropertyProcPtr setproperty;
  NPN_RemovePropertyProcPtr removeproperty;
  NPN_HasPropertyProcPtr hasproperty;
  NPN_HasMethodProcPtr hasmethod;
  NPN_ReleaseVariantValueProcPtr releasevariantvalue;
  NPN_SetExceptionProcPtr setexception;
  NPN_OpaqueProcPtr pushpopupsenabledstate;
  NPN_OpaqueProcPtr poppopupsenabledstate;
  NPN_EnumerateProcPtr enumerate;
  NPN_PluginThreadAsyncCallProcPtr pluginthreadasynccall;
  NPN_ConstructProcPtr construct;
  NPN_OpaqueProcPtr getvalueforurl;
  NPN_OpaqueProcPtr setvalueforurl;
  NPN_OpaqueProcPtr getauthenticationinfo;
  NPN_ScheduleTimerProcPtr scheduletimer;
  NPN_UnscheduleTimerProcPtr unscheduletimer;
  NPN_OpaqueProcPtr popupcontextmenu;
  NPN_OpaqueProcPtr convertpoint;
  NPN_OpaqueProcPtr handleevent;
  NPN_OpaqueProcPtr unfocusinstance;
  NPN_OpaqueProcPtr urlredirectresponse;
} NPNetscapeFuncs;

// ---- The module's exports ---------------------------------------------------------------

typedef NPError (*NP_GetEntryPointsFunc)(NPPluginFuncs* pFuncs);
// |pFuncs| may be null. A browser that passes it (the Unix convention) gets the entry
// points filled in as NP_GetEntryPoints would.
typedef NPError (*NP_InitializeFunc)(NPNetscapeFuncs* bFuncs, NPPluginFuncs* pFuncs);
typedef NPError (*NP_ShutdownFunc)(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // DUVAZEDI_HOST_PLUGIN_NPAPI_NPAPI_TYPES_H_
