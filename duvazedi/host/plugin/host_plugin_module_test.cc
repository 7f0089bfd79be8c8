// The module as a browser meets it: loaded with dlopen, its three exports and nothing
// else, NP_Initialize's answers, and one instance whose scriptable object is reached
// through the class the module hands out.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/scoped_temp_dir.h"
#include "duvazedi/host/plugin/npapi/npapi_types.h"
#include "duvazedi/host/plugin/testing/fake_browser.h"

namespace duvazedi {
namespace {

// Global symbols the module defines, as its dynamic symbol table lists them.
std::set<std::string> ExportedSymbols(const std::string& path) {
  std::set<std::string> symbols;
  // The quotes around the path keep one with spaces as a single argument to the shell.
  FILE* nm = popen(("nm -D --defined-only '" + path + "'").c_str(), "r");
  // An empty set can't match the three expected names, so a missing nm fails the test and does not
  // pass it.
  if (!nm) return symbols;
  char line[1024];
  while (fgets(line, sizeof(line), nm)) {
    char type = 0;
    char name[900];
    // Reads lines such as "0000000000001139 T NP_Initialize". The address is matched but not
    // stored, so two stored fields make a full match. An upper-case letter marks a global symbol,
    // and the width 899 leaves room for the terminator in name.
    if (sscanf(line, "%*s %c %899s", &type, name) == 2 && type >= 'A' && type <= 'Z') {
      std::string symbol = name;
      // A version suffix is cut off, so "NP_Shutdown@@V1" counts as "NP_Shutdown". Without an '@',
      // find gives npos and the whole name stays.
      symbols.insert(symbol.substr(0, symbol.find('@')));
    }
  }
  pclose(nm);
  return symbols;
}

// Loads the module afresh for each test and looks up its entry points by name, with no link-time
// dependency on it. No instance is made here; a test that needs one calls newp itself.
class HostPluginModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The NAT policy is read from here, not from the machine's user.
    ASSERT_TRUE(config_dir_.valid());
    // Has to come before the module is loaded and started, or its policy reader could pick up the
    // real user's directory.
    setenv("XDG_CONFIG_HOME", config_dir_.path().c_str(), 1);
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test. RTLD_LOCAL
    // keeps the module's symbols out of the lookups of libraries loaded later.
    handle_ = dlopen(ZV_PLUGIN_MODULE_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_TRUE(handle_) << dlerror();
    get_entry_points_ =
        reinterpret_cast<NP_GetEntryPointsFunc>(dlsym(handle_, "NP_GetEntryPoints"));
    initialize_ = reinterpret_cast<NP_InitializeFunc>(dlsym(handle_, "NP_Initialize"));
    shutdown_ = reinterpret_cast<NP_ShutdownFunc>(dlsym(handle_, "NP_Shutdown"));
    ASSERT_TRUE(get_entry_points_ && initialize_ && shutdown_);
  }
  void TearDown() override {
    // Calls the module queued on this thread run now. The module stays mapped, as in the
    // container: what its libraries (GLib, GTK) registered must not outlive its code.
    loop_.RunUntilIdle();
  }

  // Declared first and so destroyed last, after the fake browser.
  base::MessageLoop loop_;
  FakeBrowser browser_;
  base::ScopedTempDir config_dir_{"zv_plugin_module_test_"};
  void* handle_ = nullptr;
  NP_GetEntryPointsFunc get_entry_points_ = nullptr;
  NP_InitializeFunc initialize_ = nullptr;
  NP_ShutdownFunc shutdown_ = nullptr;
};

TEST_F(HostPluginModuleTest, ExportsItsThreeEntryPointsOnly) {
  // Sets compare as a whole, so an extra exported symbol fails this just as a missing one does.
  EXPECT_EQ((std::set<std::string>{"NP_GetEntryPoints", "NP_Initialize", "NP_Shutdown"}),
            ExportedSymbols(ZV_PLUGIN_MODULE_PATH));
}

TEST_F(HostPluginModuleTest, InitializeChecksTheTableAndRefusesASecondCall) {
  EXPECT_EQ(NPERR_INVALID_FUNCTABLE_ERROR, initialize_(nullptr, nullptr));
  // A copy, so that changing its version leaves the fake browser's own table fit for the calls
  // below.
  NPNetscapeFuncs newer = *browser_.functions();
  // The high byte is the major version: 0x0100 is major 1, minor 0, and 0x1B05 is major 27, minor
  // 5. Both are refused.
  newer.version = 0x0100;
  EXPECT_EQ(NPERR_INCOMPATIBLE_VERSION_ERROR, initialize_(&newer, nullptr));
  newer.version = 0x1B05;
  EXPECT_EQ(NPERR_INCOMPATIBLE_VERSION_ERROR, initialize_(&newer, nullptr));
  // The refused calls must not have left the module initialised, or this one would fail as the
  // next does. The second table may be null.
  EXPECT_EQ(NPERR_NO_ERROR, initialize_(browser_.functions(), nullptr));
  EXPECT_EQ(NPERR_MODULE_LOAD_FAILED_ERROR, initialize_(browser_.functions(), nullptr));
  EXPECT_EQ(NPERR_NO_ERROR, shutdown_());
  // Shut down, it may be initialised again.
  EXPECT_EQ(NPERR_NO_ERROR, initialize_(browser_.functions(), nullptr));
  EXPECT_EQ(NPERR_NO_ERROR, shutdown_());
}

TEST_F(HostPluginModuleTest, EntryPointsFillOnlyTheirMembers) {
  NPPluginFuncs funcs;
  // Zeroed first, so that a member the module leaves alone reads as null in the checks below.
  memset(&funcs, 0, sizeof(funcs));
  // An odd value on purpose: finding it unchanged afterwards shows that the module does not write
  // the size.
  funcs.size = 1234;
  EXPECT_EQ(NPERR_NO_ERROR, get_entry_points_(&funcs));
  EXPECT_EQ(27, funcs.version);
  EXPECT_EQ(1234, funcs.size);
  EXPECT_TRUE(funcs.newp && funcs.destroy && funcs.setwindow && funcs.event && funcs.getvalue);
  EXPECT_FALSE(funcs.newstream || funcs.destroystream || funcs.asfile || funcs.writeready ||
               funcs.write || funcs.print || funcs.urlnotify || funcs.setvalue);
}

TEST_F(HostPluginModuleTest, AnInstanceAndItsScriptableObject) {
  NPPluginFuncs funcs;
  memset(&funcs, 0, sizeof(funcs));
  funcs.size = sizeof(funcs);
  // Given the second table, NP_Initialize fills in the plug-in functions itself, with no separate
  // call to NP_GetEntryPoints.
  ASSERT_EQ(NPERR_NO_ERROR, initialize_(browser_.functions(), &funcs));
  ASSERT_TRUE(funcs.newp);

  NPP npp = browser_.npp();
  // An array and not a literal, because newp takes a pointer to non-const characters.
  char mime[] = "application/vnd.zeradovi.duvazedi-host";
  ASSERT_EQ(NPERR_NO_ERROR, funcs.newp(mime, npp, NP_EMBED, 0, nullptr, nullptr, nullptr));
  ASSERT_TRUE(npp->pdata);

  const char* text = nullptr;
  ASSERT_EQ(NPERR_NO_ERROR, funcs.getvalue(npp, NPPVpluginNameString, &text));
  EXPECT_STREQ("Zevodederi Host", text);
  ASSERT_EQ(NPERR_NO_ERROR, funcs.getvalue(npp, NPPVpluginDescriptionString, &text));
  EXPECT_STREQ("Allow another user to access your computer securely over the Internet.", text);
  // Starts false, so the check proves that the module wrote it.
  bool xembed = false;
  ASSERT_EQ(NPERR_NO_ERROR, funcs.getvalue(npp, NPPVpluginNeedsXEmbed, &xembed));
  EXPECT_TRUE(xembed);
  int unknown = 0;
  EXPECT_EQ(NPERR_GENERIC_ERROR, funcs.getvalue(npp, static_cast<NPPVariable>(3), &unknown));
  // A null window and a null event must both be tolerated; 0 means the event was not handled.
  EXPECT_EQ(NPERR_NO_ERROR, funcs.setwindow(npp, nullptr));
  EXPECT_EQ(0, funcs.event(npp, nullptr));

  NPObject* object = nullptr;
  NPObject* again = nullptr;
  ASSERT_EQ(NPERR_NO_ERROR, funcs.getvalue(npp, NPPVpluginScriptableNPObject, &object));
  ASSERT_EQ(NPERR_NO_ERROR, funcs.getvalue(npp, NPPVpluginScriptableNPObject, &again));
  ASSERT_TRUE(object);
  EXPECT_EQ(object, again);
  // The instance's own reference and one per request.
  EXPECT_EQ(3u, object->referenceCount);
  NPClass* np_class = object->_class;
  // Version 3 of the class structure is the one that has the construct member. Null there means
  // script cannot use the object with "new".
  EXPECT_EQ(3u, np_class->structVersion);
  EXPECT_EQ(nullptr, np_class->construct);

  EXPECT_TRUE(np_class->hasProperty(object, browser_.Id("accessCode")));
  EXPECT_TRUE(np_class->hasMethod(object, browser_.Id("connect")));
  // An index instead of a name answers false everywhere.
  NPVariant result;
  result.type = NPVariantType_Void;
  EXPECT_FALSE(np_class->hasProperty(object, browser_.IntId(0)));
  EXPECT_FALSE(np_class->hasMethod(object, browser_.IntId(0)));
  EXPECT_FALSE(np_class->getProperty(object, browser_.IntId(0), &result));
  EXPECT_FALSE(np_class->invoke(object, browser_.IntId(0), nullptr, 0, &result));

  ASSERT_TRUE(np_class->getProperty(object, browser_.Id("state"), &result));
  EXPECT_EQ("i:0", FakeBrowser::Describe(result));
  NPIdentifier* ids = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(np_class->enumerate(object, &ids, &count));
  // Four properties, seven state names and six methods make 17, so the last index is 16.
  ASSERT_EQ(17u, count);
  EXPECT_EQ(browser_.Id("accessCode"), ids[0]);
  EXPECT_EQ(browser_.Id("stopDaemon"), ids[16]);
  // The array comes from the browser's allocator and belongs to the caller. Left unfreed, it would
  // show up in the allocation check at the end.
  browser_.functions()->memfree(ids);

  EXPECT_FALSE(np_class->invoke(object, browser_.Id("launch"), nullptr, 0, &result));
  EXPECT_EQ((std::vector<std::string>{"Invoke: unknown method launch"}), browser_.TakeExceptions());

  // After invalidate the record answers false and raises nothing.
  browser_.functions()->releaseobject(again);
  // The object is still held twice here, by the instance and by |object|, so calling its class
  // afterwards touches live memory.
  np_class->invalidate(object);
  EXPECT_FALSE(np_class->hasProperty(object, browser_.Id("accessCode")));
  EXPECT_FALSE(np_class->getProperty(object, browser_.Id("state"), &result));
  EXPECT_TRUE(browser_.TakeExceptions().empty());
  // Takes the count from 2 to 1. The last reference is the instance's, which destroy gives up.
  browser_.functions()->releaseobject(object);

  ASSERT_EQ(NPERR_NO_ERROR, funcs.destroy(npp, nullptr));
  EXPECT_EQ(nullptr, npp->pdata);
  // With pdata cleared there is no instance behind the NPP, so later calls on it are refused.
  EXPECT_EQ(NPERR_INVALID_PLUGIN_ERROR, funcs.destroy(npp, nullptr));
  EXPECT_EQ(NPERR_INVALID_PLUGIN_ERROR, funcs.getvalue(npp, NPPVpluginScriptableNPObject, &object));
  EXPECT_EQ(NPERR_NO_ERROR, shutdown_());
  EXPECT_EQ(0, browser_.live_allocations());
}

}  // namespace
}  // namespace duvazedi
