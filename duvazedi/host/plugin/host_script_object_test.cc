// The script object against a fake browser: the test's thread is the plug-in thread, the
// host's threads and the episode are real, and what the episode builds are doubles (a
// fake signalling connection answering the registration, fake desktops, windows and
// policy store), so each case drives the object exactly as a page would.
#include "duvazedi/host/plugin/host_script_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "base/testing/run_on_and_wait.h"
#include "base/testing/scoped_log_capture.h"
#include "duvazedi/host/host_context.h"
#include "duvazedi/host/plugin/browser_functions.h"
#include "duvazedi/host/plugin/host_log_handler.h"
#include "duvazedi/host/plugin/testing/fake_browser.h"
#include "duvazedi/host/plugin/testing/fake_episode_parts.h"
#include "duvazedi/host/ui_strings.h"
#include "duvazedi/host/zevodederi_host.h"

namespace duvazedi {
namespace {

// One capture for the whole binary, installed before the log handler so that the
// handler passes every line on to it.
logging::ScopedLogCapture* g_log = nullptr;

// The capture must exist before the log handler is registered, and both must be in place before
// the first case runs. The capture is never deleted, since the handler goes on passing lines to it
// until the process ends.
class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_log = new logging::ScopedLogCapture(/*pass_through=*/true);
    HostLogHandler::RegisterLoggingHandler();
  }
};
// Initialising this constant registers the environment before main runs the tests. GoogleTest
// takes ownership of the pointer, so nothing here deletes it.
const auto* const g_log_environment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

// Messages logged since the mark was made.
class LogMark {
 public:
  // The mark is an index into the capture, not a copy, so taking one is cheap and several may
  // overlap.
  LogMark() : start_(g_log->Lines().size()) {}
  std::vector<std::string> Messages() const {
    std::vector<std::string> all = g_log->Messages();
    // Clamping the index keeps the range valid should the capture hold fewer messages than it had
    // lines at the mark; the result is then empty.
    return std::vector<std::string>(all.begin() + std::min(start_, all.size()), all.end());
  }
  bool Contains(const std::string& text) const {
    for (const std::string& message : Messages()) {
      if (message.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  size_t start_;
};

// Runs the plug-in's calls on the test's loop, as the plug-in instance has the browser do,
// and frees at the end those the loop never ran (the delayed ones still pending).
class TestDelegate : public PluginMessageLoopProxy::Delegate {
 public:
  // Binds to the loop of the constructing thread, so a MessageLoop must already exist there.
  TestDelegate() : loop_(base::MessageLoopProxy::current()) {}
  ~TestDelegate() override {
    std::set<Call*> pending;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The set is emptied under the lock and the calls are run outside it, because a call may
      // post another one and the mutex is not recursive.
      pending.swap(pending_);
    }
    for (Call* call : pending) {
      call->function(call->data);
      delete call;
    }
  }

  bool RunOnPluginThread(base::TimeDelta delay, void (*function)(void*), void* data) override {
    // The call is entered in the set before it is posted. The other way round, the loop could
    // reach it first, find nothing to erase and skip it, leaving it to wait for the destructor.
    auto* call = new Call{function, data};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.insert(call);
    }
    loop_->PostDelayedTask(
        "duvazedi::TestDelegate::RunOnPluginThread",
        [this, call] {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            // Erasing the entry claims the call, so it is run and deleted once. The lock is
            // released before the function runs, because the function may come back into
            // RunOnPluginThread.
            if (!pending_.erase(call)) return;
          }
          call->function(call->data);
          delete call;
        },
        delay);
    return true;
  }

 private:
  struct Call {
    void (*function)(void*);
    void* data;
  };
  scoped_refptr<base::MessageLoopProxy> loop_;
  // Guards the set of pending calls, which the host's threads add to while the plug-in thread
  // removes from it.
  std::mutex mutex_;
  std::set<Call*> pending_;
};

class HostNPScriptObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The browser's function table has to be installed first: the object and the NPN_ helpers
    // below work through it.
    SetBrowserFunctions(browser_.functions());
    parent_ = browser_.NewFunction(nullptr);
  }

  void TearDown() override {
    // The order matters. The object goes first, since it still holds references to script
    // functions; then the test drops its own references, and only then can the allocation count be
    // expected to be zero. The function table is removed last because the releases before it need
    // it.
    object_.reset();
    NPN_ReleaseObject(parent_);
    for (NPObject* function : functions_) NPN_ReleaseObject(function);
    // Every string the object handed over was freed.
    EXPECT_EQ(0, browser_.live_allocations());
    SetBrowserFunctions(nullptr);
  }

  HostNPScriptObject::Factories TestFactories() {
    HostNPScriptObject::Factories factories = parts_.Factories();
    factories.context = [](scoped_refptr<base::MessageLoopProxy> ui) {
      return std::make_unique<HostContext>(nullptr, std::move(ui));
    };
    return factories;
  }

  // Makes and initialises the object and hooks "onStateChanged" up to |states_|.
  void Create(HostNPScriptObject::Factories factories) {
    object_ = std::make_unique<HostNPScriptObject>(browser_.npp(), parent_, &delegate_,
                                                   std::move(factories));
    ASSERT_TRUE(object_->Init());
    ASSERT_TRUE(SetFunction("onStateChanged", browser_.NewRecordingFunction(&states_)));
  }
  void Create() { Create(TestFactories()); }

  base::MessageLoopProxy* network() {
    return object_->host_context_for_testing()->network_message_loop();
  }

  // Runs |task| on the network thread and waits for it.
  void OnNetwork(const base::Closure& task) { ASSERT_TRUE(base::RunOnAndWait(network(), task)); }

  bool SetFunction(const std::string& property, NPObject* function) {
    // Takes over the caller's reference, to be released in TearDown whether or not the property
    // accepts the function. The variant below only borrows the pointer and is therefore not
    // released here.
    functions_.push_back(function);
    NPVariant value;
    value.type = NPVariantType_Object;
    value.value.objectValue = function;
    return object_->SetProperty(property, &value);
  }

  // Reads |property| as text (see FakeBrowser::Describe) and frees what the object made.
  std::string Get(const std::string& property) {
    NPVariant result;
    // A void start value keeps the variant well defined if the getter leaves it alone. On a false
    // answer it is neither described nor released.
    result.type = NPVariantType_Void;
    if (!object_->GetProperty(property, &result)) return "<false>";
    std::string text = FakeBrowser::Describe(result);
    NPN_ReleaseVariantValue(&result);
    return text;
  }

  // Calls |method| with string arguments; "<false>" when it answered false, else the result.
  std::string Call(const std::string& method, const std::vector<std::string>& args) {
    std::vector<NPVariant> variants;
    for (const std::string& arg : args) variants.push_back(FakeBrowser::StringVariant(arg));
    NPVariant result;
    result.type = NPVariantType_Void;
    bool ok =
        object_->Invoke(method, variants.data(), static_cast<uint32_t>(variants.size()), &result);
    // The argument strings belong to the caller, as in a browser, so they are freed here on
    // success and failure alike; the result is freed only when the call succeeded.
    for (NPVariant& variant : variants) NPN_ReleaseVariantValue(&variant);
    if (!ok) return "<false>";
    std::string text = FakeBrowser::Describe(result);
    NPN_ReleaseVariantValue(&result);
    return text;
  }

  // Waits for enough entries and then compares the whole list, so an extra or misplaced state
  // fails. With {"i:1", "i:2"} expected, a list of "i:1", "i:6" ends the wait at two entries and
  // returns false.
  bool WaitForStates(const std::vector<std::string>& expected) {
    return base::RunLoopUntil([&] { return states_.size() >= expected.size(); }) &&
           states_ == expected;
  }

  void Connect() { ASSERT_EQ("void", Call("connect", {"host@example.com", "oauth2:token-1"})); }

  // Runs an episode up to RECEIVED_ACCESS_CODE.
  void ReachReceivedAccessCode() {
    Connect();
    ASSERT_TRUE(parts_.AnswerRegistration(network()));
    ASSERT_TRUE(WaitForStates({"i:1", "i:2", "i:3"}));
  }

  base::MessageLoop loop_;
  FakeBrowser browser_;
  TestDelegate delegate_;
  NPObject* parent_ = nullptr;
  std::vector<NPObject*> functions_;
  FakeEpisodeParts parts_;
  std::vector<std::string> states_;  // what onStateChanged heard
  std::unique_ptr<HostNPScriptObject> object_;
};

TEST_F(HostNPScriptObjectTest, NamesPropertiesAndMethods) {
  Create();
  for (const char* name :
       {"accessCode", "accessCodeLifetime", "client", "daemonState", "state", "logDebugInfo",
        "onNatTraversalPolicyChanged", "onStateChanged", "DISCONNECTED", "STARTING",
        "REQUESTED_ACCESS_CODE", "RECEIVED_ACCESS_CODE", "CONNECTED", "DISCONNECTING", "ERROR",
        "errorReason", "endReason", "watchOnly", "desktop"}) {
    EXPECT_TRUE(object_->HasProperty(name)) << name;
    EXPECT_FALSE(object_->HasMethod(name)) << name;
  }
  for (const char* name :
       {"connect", "disconnect", "localize", "setDaemonPin", "startDaemon", "stopDaemon"}) {
    EXPECT_TRUE(object_->HasMethod(name)) << name;
    EXPECT_FALSE(object_->HasProperty(name)) << name;
  }
  EXPECT_FALSE(object_->HasProperty("Client"));
  EXPECT_FALSE(object_->HasMethod("toString"));

  std::vector<std::string> names;
  ASSERT_TRUE(object_->Enumerate(&names));
  EXPECT_EQ(
      (std::vector<std::string>{
          "accessCode", "state", "logDebugInfo", "onStateChanged", "DISCONNECTED", "STARTING",
          "REQUESTED_ACCESS_CODE", "RECEIVED_ACCESS_CODE", "CONNECTED", "DISCONNECTING", "ERROR",
          "connect", "disconnect", "localize", "setDaemonPin", "startDaemon", "stopDaemon"}),
      names);

  const std::pair<const char*, const char*> kReads[] = {
      {"DISCONNECTED", "i:0"},
      {"STARTING", "i:1"},
      {"REQUESTED_ACCESS_CODE", "i:2"},
      {"RECEIVED_ACCESS_CODE", "i:3"},
      {"CONNECTED", "i:4"},
      {"DISCONNECTING", "i:5"},
      {"ERROR", "i:6"},
      {"state", "i:0"},
      {"daemonState", "i:-1"},
      {"accessCode", "s:"},
      {"accessCodeLifetime", "i:0"},
      {"client", "s:"},
      {"errorReason", "s:"},
      {"endReason", "s:"},
      {"watchOnly", "b:false"},
      {"desktop", "s:"},  // no way to ask in these tests
      // Functions never set read as null.
      {"logDebugInfo", "null"},
      {"onNatTraversalPolicyChanged", "null"},
      {"onStateChanged", "o"},
  };
  for (const auto& [name, expected] : kReads) EXPECT_EQ(expected, Get(name)) << name;
  EXPECT_TRUE(browser_.TakeExceptions().empty());
}

// The page reads the kind of desktop before Share; the session is asked once, whatever
// the page reads it for, and no value of the page's own replaces it.
TEST_F(HostNPScriptObjectTest, TheDesktopKindIsAskedOnceAndReadOnly) {
  HostNPScriptObject::Factories factories = TestFactories();
  int asked = 0;
  factories.desktop_kind = [&asked] {
    ++asked;
    return std::string("wlroots");
  };
  Create(std::move(factories));
  EXPECT_EQ(0, asked);
  EXPECT_EQ("s:wlroots", Get("desktop"));
  EXPECT_EQ("s:wlroots", Get("desktop"));
  EXPECT_EQ(1, asked);
  NPVariant gnome = FakeBrowser::StringVariant("gnome");
  EXPECT_FALSE(object_->SetProperty("desktop", &gnome));
  NPN_ReleaseVariantValue(&gnome);
  EXPECT_EQ("s:wlroots", Get("desktop"));
}

TEST_F(HostNPScriptObjectTest, ScriptFaultsRaiseTheirExceptionsAndChangeNothing) {
  Create();
  NPObject* function = browser_.NewFunction(nullptr);
  functions_.push_back(function);
  NPVariant object = FakeBrowser::ObjectVariant(function);
  NPVariant number = FakeBrowser::IntVariant(7);
  NPVariant result;

  EXPECT_EQ("<false>", Get("bogus"));
  EXPECT_FALSE(object_->GetProperty("state", nullptr));
  EXPECT_FALSE(object_->SetProperty("onStateChanged", &number));
  EXPECT_FALSE(object_->SetProperty("logDebugInfo", &number));
  EXPECT_FALSE(object_->SetProperty("watchOnly", &number));
  EXPECT_FALSE(object_->InvokeDefault(nullptr, 0, &result));
  EXPECT_EQ("<false>", Call("launch", {}));
  EXPECT_EQ("<false>", Call("connect", {"host@example.com"}));
  EXPECT_EQ("<false>", Call("connect", {"", "oauth2:token"}));
  EXPECT_EQ("<false>", Call("connect", {"host@example.com", "oauth2:"}));
  EXPECT_EQ("<false>", Call("disconnect", {"now"}));
  EXPECT_EQ("<false>", Call("localize", {}));
  EXPECT_EQ("<false>", Call("localize", {"not a function"}));
  EXPECT_EQ("<false>", Call("setDaemonPin", {}));
  EXPECT_FALSE(object_->Invoke("setDaemonPin", &number, 1, &result));
  EXPECT_EQ("<false>", Call("startDaemon", {"x"}));
  EXPECT_EQ("<false>", Call("stopDaemon", {"x"}));
  EXPECT_EQ((std::vector<std::string>{
                "GetProperty: unsupported property bogus", "GetProperty: NULL result",
                "SetProperty: unexpected type for property onStateChanged",
                "SetProperty: unexpected type for property logDebugInfo",
                "SetProperty: unexpected type for property watchOnly",
                "exception during default invocation", "Invoke: unknown method launch",
                "connect: bad number of arguments", "connect: bad uid argument",
                "connect: auth_service_with_token argument has empty token",
                "disconnect: bad number of arguments", "localize: bad number of arguments",
                "localize: unexpected type for argument 1", "setDaemonPin: bad number of arguments",
                "setDaemonPin: unexpected type for argument 1",
                "startDaemon: bad number of arguments", "stopDaemon: bad number of arguments"}),
            browser_.TakeExceptions());

  // Read-only properties and unknown ones answer false without an exception.
  EXPECT_FALSE(object_->SetProperty("state", &object));
  EXPECT_FALSE(object_->SetProperty("accessCode", &object));
  EXPECT_FALSE(object_->SetProperty("bogus", &object));
  EXPECT_FALSE(object_->RemoveProperty("onStateChanged"));
  EXPECT_TRUE(browser_.TakeExceptions().empty());
  NPN_ReleaseVariantValue(&object);

  EXPECT_EQ("i:0", Get("state"));
  base::RunLoopUntil([] { return false; }, base::TimeDelta::FromMilliseconds(50));
  EXPECT_TRUE(states_.empty());
}

TEST_F(HostNPScriptObjectTest, DaemonRequestsAreRefused) {
  Create();
  LogMark mark;
  EXPECT_EQ("b:false", Call("startDaemon", {}));
  EXPECT_EQ("b:false", Call("stopDaemon", {}));
  EXPECT_EQ("b:false", Call("setDaemonPin", {"1234"}));
  std::vector<std::string> messages = mark.Messages();
  // The comparison is with the whole message, so each of the three calls must log exactly this
  // text; the PIN must not appear in any message.
  EXPECT_EQ(3, std::count(messages.begin(), messages.end(), "NOT IMPLEMENTED"));
  EXPECT_FALSE(mark.Contains("1234"));
}

// The default service applies only when there is no colon at all. ":tok" has one, at position 0,
// so its service is the empty string and not the default.
TEST(HostNPScriptObjectParseTest, ServiceAndTokenSplitAtTheFirstColon) {
  const struct {
    const char* input;
    const char* service;
    const char* token;
  } kCases[] = {
      {"oauth2:abc", "oauth2", "abc"},
      {"abc", "vuravudidade", "abc"},
      {"svc:to:ken", "svc", "to:ken"},
      {"svc:", "svc", ""},
      {":tok", "", "tok"},
  };
  for (const auto& c : kCases) {
    std::string token, service;
    HostNPScriptObject::ParseAuthTokenWithService(c.input, &token, &service);
    EXPECT_EQ(c.service, service) << c.input;
    EXPECT_EQ(c.token, token) << c.input;
  }
}

TEST_F(HostNPScriptObjectTest, AnEpisodeFromConnectToDisconnect) {
  Create();
  Connect();
  // Refused before the episode has even reported STARTING.
  EXPECT_EQ("<false>", Call("connect", {"host@example.com", "oauth2:token-1"}));
  ASSERT_TRUE(WaitForStates({"i:1", "i:2"}));
  EXPECT_EQ((std::vector<std::string>{"host@example.com oauth2 token-1"}), parts_.logins());
  ASSERT_TRUE(parts_.AnswerRegistration(network()));
  ASSERT_TRUE(WaitForStates({"i:1", "i:2", "i:3"}));
  EXPECT_EQ("<false>", Call("connect", {"host@example.com", "oauth2:token-1"}));
  EXPECT_EQ((std::vector<std::string>{"connect: can be called only when disconnected",
                                      "connect: can be called only when disconnected"}),
            browser_.TakeExceptions());
  EXPECT_EQ("i:3", Get("state"));

  const std::string code = Get("accessCode");
  ASSERT_TRUE(std::regex_match(
      code, std::regex(std::string("s:") + FakeEpisodeParts::kSupportId + "[0-9]{5}")))
      << code;
  EXPECT_EQ("i:300", Get("accessCodeLifetime"));

  OnNetwork(
      [&] { object_->episode_for_testing()->OnClientAuthenticated("helper@example.com/c-7"); });
  ASSERT_TRUE(WaitForStates({"i:1", "i:2", "i:3", "i:4"}));
  EXPECT_EQ("s:helper@example.com", Get("client"));

  EXPECT_EQ("void", Call("disconnect", {}));
  ASSERT_TRUE(WaitForStates({"i:1", "i:2", "i:3", "i:4", "i:5", "i:0"}));
  EXPECT_EQ("i:0", Get("state"));
  EXPECT_EQ("s:", Get("client"));
  EXPECT_EQ("s:stopped", Get("endReason"));
  // The code stays readable after the episode.
  EXPECT_EQ(code, Get("accessCode"));

  // A second episode starts afresh, with a new login.
  states_.clear();
  ReachReceivedAccessCode();
  EXPECT_EQ(2u, parts_.logins().size());
}

// The page's choice reaches the host, and a failure's cause and the episode's end read as
// the episode reported them.
TEST_F(HostNPScriptObjectTest, WatchOnlyReachesTheHostAndReasonsReadAsReported) {
  Create();
  NPVariant yes;
  BoolToNPVariant(true, &yes);
  ASSERT_TRUE(object_->SetProperty("watchOnly", &yes));
  EXPECT_EQ("b:true", Get("watchOnly"));
  ReachReceivedAccessCode();
  bool watch_only = false;
  OnNetwork([&] { watch_only = parts_.host->watch_only(); });
  EXPECT_TRUE(watch_only);

  EXPECT_EQ("void", Call("disconnect", {}));
  ASSERT_TRUE(WaitForStates({"i:1", "i:2", "i:3", "i:5", "i:0"}));
  parts_.desktop_fails = true;
  states_.clear();
  Connect();
  ASSERT_TRUE(WaitForStates({"i:1", "i:6"}));
  EXPECT_EQ("s:no-display", Get("errorReason"));
  EXPECT_EQ("void", Call("disconnect", {}));
  ASSERT_TRUE(WaitForStates({"i:1", "i:6", "i:5", "i:0"}));
  EXPECT_EQ("s:failed", Get("endReason"));
  EXPECT_EQ("s:no-display", Get("errorReason"));
}

TEST_F(HostNPScriptObjectTest, ANatPolicyFunctionSetLateHearsTheValueAtOnce) {
  parts_.policy.values.machine = false;
  Create();
  // The first value has reached the page's side.
  std::vector<std::string> early;
  ASSERT_TRUE(SetFunction("onNatTraversalPolicyChanged", browser_.NewRecordingFunction(&early)));
  ASSERT_TRUE(base::RunLoopUntil([&] { return !early.empty(); }));
  std::vector<std::string> late;
  ASSERT_TRUE(SetFunction("onNatTraversalPolicyChanged", browser_.NewRecordingFunction(&late)));
  EXPECT_EQ((std::vector<std::string>{"b:false"}), late);
  EXPECT_EQ((std::vector<std::string>{"b:false"}), early);
}

TEST_F(HostNPScriptObjectTest, LocalizedStringsReachTheNextHost) {
  Create();
  LogMark mark;
  NPObject* localize =
      browser_.NewFunction([](const std::vector<std::string>& args, NPVariant* result) {
        if (args[0] == "s:CONTINUE_BUTTON") return false;     // the page throws
        if (args[0] == "s:STOP_SHARING_BUTTON") return true;  // no translation
        std::string text = args[0] == "s:@@bidi_dir"     ? "rtl"
                           : args[0] == "s:PRODUCT_NAME" ? "زيفو"
                                                         : "T " + args[0].substr(2);
        *result = FakeBrowser::StringVariant(text);
        return true;
      });
  functions_.push_back(localize);
  NPVariant argument = FakeBrowser::ObjectVariant(localize);
  NPVariant result;
  ASSERT_TRUE(object_->Invoke("localize", &argument, 1, &result));
  NPN_ReleaseVariantValue(&argument);
  EXPECT_TRUE(mark.Contains("Localization failed for CONTINUE_BUTTON"));
  EXPECT_TRUE(mark.Contains("Missing translation for STOP_SHARING_BUTTON"));

  Connect();
  ASSERT_TRUE(WaitForStates({"i:1", "i:2"}));
  UiStrings strings;
  OnNetwork([&] { strings = parts_.host->ui_strings(); });
  EXPECT_EQ(UiStrings::RTL, strings.direction);
  EXPECT_EQ(u"زيفو", strings.product_name);
  EXPECT_EQ(u"T MESSAGE_SHARED", strings.disconnect_message);
  EXPECT_EQ(u"T DISCONNECT_BUTTON_PLUS_SHORTCUT_WINDOWS",
            strings.disconnect_button_text_plus_shortcut);
  EXPECT_EQ(UiStrings().continue_button_text, strings.continue_button_text);
  EXPECT_EQ(UiStrings().stop_sharing_button_text, strings.stop_sharing_button_text);
}

// Covers both ways a log line can feed on itself: a page function that logs while it is called,
// and a failed delivery that is itself logged.
TEST_F(HostNPScriptObjectTest, LogLinesReachThePageButNotTheirOwnEcho) {
  Create();
  std::vector<std::string> lines;
  int failures_left = 0;
  NPObject* log = browser_.NewFunction([&](const std::vector<std::string>& args, NPVariant*) {
    lines.push_back(args[0]);
    // Logged on the plug-in thread while the line is delivered: never forwarded.
    LOG(INFO) << "echo of a line";
    if (failures_left > 0) {
      --failures_left;
      return false;
    }
    return true;
  });
  ASSERT_TRUE(SetFunction("logDebugInfo", log));
  LOG(INFO) << "first line for the page";
  // Lines other than the expected one may be forwarded as well, so the checks search the list and
  // do not rely on its length or order.
  ASSERT_TRUE(base::RunLoopUntil([&] {
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("first line for the page") != std::string::npos;
    });
  }));
  auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("first line for the page") != std::string::npos;
  });
  // The handler puts a timestamp in front of the text: four digits, a slash, six digits and a
  // colon, after the "s:" that marks a string.
  EXPECT_TRUE(std::regex_search(*first, std::regex("^s:[0-9]{4}/[0-9]{6}:first line for the page")))
      << *first;
  // A line from another thread is delivered.
  OnNetwork([] { LOG(INFO) << "from the network thread"; });
  ASSERT_TRUE(base::RunLoopUntil([&] {
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("from the network thread") != std::string::npos;
    });
  }));

  // A failing page function is reported once per line, not fed its own failures.
  failures_left = 1000;
  LogMark mark;
  // With 1000 failures to come, a loop of failure messages would add many lines within the 200 ms.
  // One more than before means that the refused line was offered once and its failure was not
  // forwarded.
  const size_t before = lines.size();
  LOG(INFO) << "a line the page refuses";
  base::RunLoopUntil([] { return false; }, base::TimeDelta::FromMilliseconds(200));
  EXPECT_EQ(before + 1, lines.size());
  // The failure still reaches the ordinary log; it is only kept from the page.
  EXPECT_TRUE(mark.Contains("ERROR - LogDebugInfo failed"));
  for (const std::string& line : lines) EXPECT_EQ(std::string::npos, line.find("echo of a line"));
}

TEST_F(HostNPScriptObjectTest, LogHandlerForwardsOnlyToItsCurrentReceiver) {
  Create();
  std::vector<std::string> lines;
  ASSERT_TRUE(SetFunction("logDebugInfo", browser_.NewRecordingFunction(&lines)));
  // Unregistering another object changes nothing.
  HostLogHandler::UnregisterLoggingScriptObject(reinterpret_cast<HostNPScriptObject*>(0x10));
  LOG(INFO) << "still forwarded";
  ASSERT_TRUE(base::RunLoopUntil([&] { return !lines.empty(); }));

  // After this call the object no longer receives lines, although it is still alive and its
  // logDebugInfo function is still set.
  HostLogHandler::UnregisterLoggingScriptObject(object_.get());
  lines.clear();
  LOG(INFO) << "not forwarded";
  base::RunLoopUntil([] { return false; }, base::TimeDelta::FromMilliseconds(100));
  EXPECT_TRUE(lines.empty());
  // Without a receiver the previous handler's answer is returned; it keeps getting lines.
  EXPECT_EQ(false, HostLogHandler::LogToUI(logging::LOG_INFO, "f.cc", 1, 0, "x\n"));
  // The handler is installed once: a second registration does not chain it to itself.
  HostLogHandler::RegisterLoggingHandler();
  EXPECT_NE(&HostLogHandler::LogToUI, HostLogHandler::previous_handler_for_testing());
  // Still the installed handler after the second registration, and the one it passes lines on to
  // is a different function, so a line cannot go round in a circle.
  EXPECT_EQ(&HostLogHandler::LogToUI, logging::GetLogMessageHandler());
  EXPECT_TRUE(
      std::regex_match(HostLogHandler::GetTimestampString(), std::regex("[0-9]{4}/[0-9]{6}:")));
}

}  // namespace
}  // namespace duvazedi
