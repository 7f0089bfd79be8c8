/*
 * Tests the frame reader on byte strings, then whole channels over real sockets in a temporary
 * directory. The channels run on an I/O thread while the test thread drives them through proxies,
 * so progress is awaited in two ways: Flush waits for posted tasks, and the listener's events wait
 * for what the channel reports. Each listener is declared before its proxy, so the proxy is
 * destroyed first and detaches it. Raw sockets play the peers that send broken bytes or outlive
 * the server.
 */
#include "base/ipc_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/run_on_and_wait.h"
#include "base/testing/scoped_log_capture.h"
#include "base/testing/scoped_temp_dir.h"
#include "base/thread.h"
#include "base/waitable_event.h"

namespace IPC {
namespace {

// An upper bound for a broken run; a wait returns as soon as its event is signalled.
constexpr base::TimeDelta kTimeout = base::TimeDelta::FromSeconds(10);

TEST(MessageFrameReaderTest, GivesBackWhatWasSerializedWhateverTheChunking) {
  // Chosen for the edges: an empty payload, a negative routing ID, a payload with a zero byte, a
  // type using all 32 bits and the largest payload allowed.
  const std::vector<Message> messages = {
      Message(MSG_ROUTING_CONTROL, 0x350011, Message::PRIORITY_NORMAL),
      Message(-5, 0, Message::PRIORITY_LOW, std::string("\0x\xff", 3)),
      Message(7, 0xFFFFFFFF, Message::PRIORITY_HIGH,
              std::string(Message::kMaximumPayloadSize, 'p')),
  };
  std::string stream;
  for (const Message& message : messages) stream += message.Serialize();
  // One byte at a time and 5 at a time split the 16-byte headers; the last size delivers all
  // frames in one piece.
  for (size_t chunk : {size_t{1}, size_t{5}, size_t{16}, size_t{4096}, stream.size()}) {
    MessageFrameReader reader;
    std::vector<Message> out;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      reader.Append(stream.data() + at, std::min(chunk, stream.size() - at));
      Message message(0, 0, Message::PRIORITY_NORMAL);
      while (reader.Next(&message)) out.push_back(message);
    }
    EXPECT_EQ(out, messages) << "chunk " << chunk;
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(MessageFrameReaderTest, TheRequestHasTheDocumentedBytes) {
  const std::string bytes =
      Message(MSG_ROUTING_CONTROL, 0x350011, Message::PRIORITY_NORMAL).Serialize();
  // Four little-endian words: payload length 0, routing ID 0x7fffffff, type 0x350011 and priority
  // 2. The length is passed because the text contains zero bytes.
  EXPECT_EQ(bytes, std::string("\0\0\0\0"
                               "\xff\xff\xff\x7f"
                               "\x11\x00\x35\x00"
                               "\x02\0\0\0",
                               16));
}

// A header with |size| and |priority|, routing ID and type 0.
std::string Header(uint32_t size, uint32_t priority) {
  std::string header(16, '\0');
  // Least significant byte first: a size of 0x102 gives the bytes 02 01 00 00.
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<char>(size >> (8 * i));
    header[12 + i] = static_cast<char>(priority >> (8 * i));
  }
  return header;
}

TEST(MessageFrameReaderTest, ABadHeaderStopsTheReader) {
  struct Case {
    const char* what;
    std::string header;
  };
  // Each header has one thing wrong: the oversized one carries the valid priority 2, the others
  // announce an empty payload.
  const std::vector<Case> cases = {
      {"payload over the maximum", Header(Message::kMaximumPayloadSize + 1, 2)},
      {"priority 0", Header(0, 0)},
      {"priority 4", Header(0, 4)},
  };
  for (const Case& c : cases) {
    MessageFrameReader reader;
    reader.Append(c.header.data(), c.header.size());
    // A valid frame follows the bad header; the reader must not skip ahead to it, since a bad size
    // leaves no way to tell where the next frame starts.
    const std::string good = Message(1, 2, Message::PRIORITY_NORMAL).Serialize();
    reader.Append(good.data(), good.size());
    Message message(0, 0, Message::PRIORITY_NORMAL);
    EXPECT_FALSE(reader.Next(&message)) << c.what;
    EXPECT_TRUE(reader.failed()) << c.what;
    EXPECT_FALSE(reader.Next(&message)) << c.what;
  }
}

// Records what a channel end reports, from the I/O thread.
class RecordingListener : public Listener {
 public:
  bool OnMessageReceived(const Message& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored before signalling, so a woken test finds the message in the list.
    messages_.push_back(message);
    received_.Signal();
    return true;
  }
  void OnChannelConnected(int32_t peer_pid) override {
    std::lock_guard<std::mutex> lock(mutex_);
    peer_pid_ = peer_pid;
    connected_.Signal();
  }
  void OnChannelError() override { error_.Signal(); }

  std::vector<Message> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  int32_t peer_pid() {
    std::lock_guard<std::mutex> lock(mutex_);
    return peer_pid_;
  }

  base::WaitableEvent received_{false, false};
  base::WaitableEvent connected_{false, false};
  base::WaitableEvent error_{false, false};

 private:
  std::mutex mutex_;
  std::vector<Message> messages_;
  int32_t peer_pid_ = 0;
};

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    name_ = dir_.path() + "/channel";
    base::Thread::Options options;
    // A channel refuses to start on a loop that has no GLib context.
    options.message_loop_type = base::MessageLoop::TYPE_GLIB;
    ASSERT_TRUE(io_thread_.StartWithOptions(options));
  }
  // Runs after the test's local proxies have posted their closes, and before the directory is
  // removed.
  void TearDown() override { io_thread_.Stop(); }

  // Waits until the I/O thread has run everything posted before.
  void Flush() { ASSERT_TRUE(base::FlushLoop(io_thread_.message_loop_proxy().get(), kTimeout)); }

  // A raw client socket, to misbehave with.
  int ConnectRaw() {
    // Blocking, unlike the channel's own sockets, so a read waits until the server answers or
    // closes.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, name_.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    return fd;
  }

  base::ScopedTempDir dir_{"zv-ipc-"};
  std::string name_;
  base::Thread io_thread_{"ipc_io"};
};

TEST_F(ChannelTest, ClientMessagesReachTheServer) {
  RecordingListener server_listener, client_listener;
  ChannelProxy server(name_, Channel::MODE_SERVER, &server_listener,
                      io_thread_.message_loop_proxy());
  Flush();
  // Only this user may even open the socket.
  struct stat info;
  ASSERT_EQ(stat(name_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ChannelProxy client(name_, Channel::MODE_CLIENT, &client_listener,
                      io_thread_.message_loop_proxy());
  const Message request(MSG_ROUTING_CONTROL, 0x350011, Message::PRIORITY_NORMAL);
  const Message other(3, 4, Message::PRIORITY_HIGH, "payload");
  ASSERT_TRUE(client.Send(request));
  ASSERT_TRUE(client.Send(other));
  ASSERT_TRUE(server_listener.connected_.TimedWait(kTimeout));
  // Both ends live in this process.
  EXPECT_EQ(server_listener.peer_pid(), getpid());
  // Loops on the list rather than counting signals, as two messages may arrive before one wait.
  while (server_listener.messages().size() < 2) {
    ASSERT_TRUE(server_listener.received_.TimedWait(kTimeout));
  }
  EXPECT_EQ(server_listener.messages(), (std::vector<Message>{request, other}));
  // Checked while the server is up; closing it would be reported to the client as an error.
  EXPECT_FALSE(client_listener.error_.IsSignaled());

  server.Close();
  // Close only posts the channel's destruction; the file is gone once that task has run.
  Flush();
  // The server removes its socket file.
  EXPECT_NE(access(name_.c_str(), F_OK), 0);
}

TEST_F(ChannelTest, AMissingServerIsLoggedAndALaterOneIsReached) {
  logging::ScopedLogCapture log;
  RecordingListener client_listener;
  ChannelProxy client(name_, Channel::MODE_CLIENT, &client_listener,
                      io_thread_.message_loop_proxy());
  ASSERT_TRUE(client_listener.error_.TimedWait(kTimeout));
  EXPECT_TRUE(log.Contains("IPC channel " + name_ + ": cannot connect: No such file"))
      << log.Text();

  // A send without a server is dropped, with another report.
  ASSERT_TRUE(client.Send(Message(1, 1, Message::PRIORITY_NORMAL)));
  ASSERT_TRUE(client_listener.error_.TimedWait(kTimeout));

  RecordingListener server_listener;
  ChannelProxy server(name_, Channel::MODE_SERVER, &server_listener,
                      io_thread_.message_loop_proxy());
  const Message late(2, 2, Message::PRIORITY_NORMAL);
  // The server's opening was posted first on the same thread, so the client finds a listening
  // socket when this send makes it connect again.
  ASSERT_TRUE(client.Send(late));
  ASSERT_TRUE(server_listener.received_.TimedWait(kTimeout));
  // The message sent without a server was dropped, not queued for later.
  EXPECT_EQ(server_listener.messages(), std::vector<Message>{late});
}

TEST_F(ChannelTest, APeerThatBreaksTheFramingIsDroppedAndTheNextIsServed) {
  logging::ScopedLogCapture log;
  RecordingListener server_listener;
  ChannelProxy server(name_, Channel::MODE_SERVER, &server_listener,
                      io_thread_.message_loop_proxy());
  Flush();
  int bad = ConnectRaw();
  // Read as a header, these bytes give 0x7f7f7f7f as both size and priority, so the reader fails
  // without waiting for a payload.
  const std::string garbage(16, '\x7f');
  ASSERT_EQ(write(bad, garbage.data(), garbage.size()), 16);
  ASSERT_TRUE(server_listener.error_.TimedWait(kTimeout));
  EXPECT_TRUE(log.Contains("the peer broke the message framing")) << log.Text();
  // The server has closed its side.
  char byte;
  // Zero means end of stream; the server had read all 16 bytes, so its close does not reset the
  // connection.
  EXPECT_EQ(read(bad, &byte, 1), 0);
  close(bad);

  int good = ConnectRaw();
  const std::string bytes = Message(9, 9, Message::PRIORITY_LOW, "ok").Serialize();
  ASSERT_EQ(write(good, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_TRUE(server_listener.received_.TimedWait(kTimeout));
  EXPECT_EQ(server_listener.messages(),
            std::vector<Message>{Message(9, 9, Message::PRIORITY_LOW, "ok")});
  close(good);
  EXPECT_TRUE(server_listener.messages().size() == 1);
}

TEST_F(ChannelTest, AChannelOnAThreadWithoutGlibRefusesToStart) {
  logging::ScopedLogCapture log;
  base::Thread plain("plain");
  ASSERT_TRUE(plain.Start());
  RecordingListener listener;
  ChannelProxy client(name_, Channel::MODE_CLIENT, &listener, plain.message_loop_proxy());
  ASSERT_TRUE(listener.error_.TimedWait(kTimeout));
  EXPECT_TRUE(log.Contains("its thread does not run GLib")) << log.Text();
  // Closed while the thread still runs, so that the channel is destroyed there.
  client.Close();
  plain.Stop();
}

TEST_F(ChannelTest, NoListenerCallAfterClose) {
  RecordingListener server_listener;
  auto server = std::make_unique<ChannelProxy>(name_, Channel::MODE_SERVER, &server_listener,
                                               io_thread_.message_loop_proxy());
  Flush();
  int fd = ConnectRaw();
  ASSERT_TRUE(server_listener.connected_.TimedWait(kTimeout));
  // Returns with the listener detached, although the channel may still exist on the I/O thread.
  server.reset();
  const std::string bytes = Message(1, 1, Message::PRIORITY_LOW).Serialize();
  // The server may be gone already: a broken pipe is then an error, not a signal that
  // ends the test.
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  Flush();
  close(fd);
  Flush();
  EXPECT_TRUE(server_listener.messages().empty());
  EXPECT_FALSE(server_listener.error_.IsSignaled());
}

}  // namespace
}  // namespace IPC
