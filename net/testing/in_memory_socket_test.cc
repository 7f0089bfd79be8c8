/*
 * Drives the socket from one thread with a real message loop: a test issues calls, checks that a
 * pending one has not completed yet, then uses RunUntilIdle() to let posted completions run.
 * Results come back by two routes, the return value for an immediate answer and the callback's
 * variables for a posted one.
 */
#include "net/testing/in_memory_socket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/message_loop.h"

namespace net {
namespace {

using Mode = InMemoryStreamSocket::Mode;

class InMemoryStreamSocketTest : public testing::Test {
 protected:
  // Issues a read and records its completion.
  int Read(InMemoryStreamSocket* socket, int size = 64) {
    buffer_ = base::MakeRefCounted<IOBuffer>(size);
    completed_ = false;
    int result = socket->Read(buffer_.get(), size, [this](int r) {
      completed_ = true;
      result_ = r;
    });
    // An immediate answer lands in data_; a pending one must be fetched with CompletedData() after
    // the loop has run.
    if (result > 0) data_ = std::string(buffer_->data(), result);
    return result;
  }

  // Use only after a completion that succeeded, as a negative result_ would turn into a huge
  // length.
  std::string CompletedData() const { return std::string(buffer_->data(), result_); }

  // Reads and writes that pend need a current loop, so it exists for the whole test.
  base::MessageLoop loop_;
  scoped_refptr<IOBuffer> buffer_;
  bool completed_ = false;
  int result_ = 0;
  std::string data_;
};

TEST_F(InMemoryStreamSocketTest, ReadsFollowThePieces) {
  InMemoryStreamSocket socket;
  socket.AppendInput("abc");
  socket.AppendInput("defgh");
  EXPECT_EQ(3, Read(&socket));
  EXPECT_EQ("abc", data_);
  EXPECT_EQ(2, Read(&socket, 2));  // a short buffer takes part of a piece
  EXPECT_EQ("de", data_);
  EXPECT_EQ(3, Read(&socket));
  EXPECT_EQ("fgh", data_);

  // Nothing queued: the read pends and completes from the loop, not inside
  // AppendInput.
  EXPECT_EQ(ERR_IO_PENDING, Read(&socket));
  socket.AppendInput("late");
  EXPECT_FALSE(completed_);
  loop_.RunUntilIdle();
  EXPECT_TRUE(completed_);
  EXPECT_EQ("late", CompletedData());

  socket.CloseInput(ERR_CONNECTION_CLOSED);
  EXPECT_EQ(ERR_CONNECTION_CLOSED, Read(&socket));
}

TEST_F(InMemoryStreamSocketTest, AsyncReadsAndErrors) {
  InMemoryStreamSocket socket;
  socket.set_read_mode(Mode::kAsync);
  socket.AppendInput("x");
  EXPECT_EQ(ERR_IO_PENDING, Read(&socket));
  EXPECT_FALSE(completed_);
  loop_.RunUntilIdle();
  EXPECT_EQ(1, result_);

  socket.set_read_error(ERR_CONNECTION_ABORTED);
  // The mode is still async, so the error too arrives through the loop.
  EXPECT_EQ(ERR_IO_PENDING, Read(&socket));
  loop_.RunUntilIdle();
  EXPECT_EQ(ERR_CONNECTION_ABORTED, result_);
}

TEST_F(InMemoryStreamSocketTest, PairCarriesWritesAndClose) {
  auto [a, b] = InMemoryStreamSocket::CreatePair();
  a->set_max_write_size(4);
  auto data = base::MakeRefCounted<IOBuffer>(10);
  std::memcpy(data->data(), "0123456789", 10);
  EXPECT_EQ(4, a->Write(data.get(), 10, [](int) {}));  // partial
  EXPECT_EQ("0123", a->written());
  EXPECT_EQ(4, Read(b.get()));
  EXPECT_EQ("0123", data_);

  // Held writes pend until released; a write error is reported on completion.
  a->set_writes_held(true);
  bool write_done = false;
  int write_result = 0;
  EXPECT_EQ(ERR_IO_PENDING, a->Write(data.get(), 3, [&](int r) {
    write_done = true;
    write_result = r;
  }));
  loop_.RunUntilIdle();
  EXPECT_FALSE(write_done);
  a->set_write_error(ERR_FAILED);
  a->set_writes_held(false);
  loop_.RunUntilIdle();
  EXPECT_EQ(ERR_FAILED, write_result);
  // The failed write left no piece behind; the one entry is the earlier "0123".
  EXPECT_EQ(1u, a->written_pieces().size());

  // The other end has already read its only piece, so the close shows at once.
  a.reset();
  EXPECT_EQ(0, Read(b.get()));  // orderly end of stream
}

TEST_F(InMemoryStreamSocketTest, NoCompletionAfterDestruction) {
  auto socket = std::make_unique<InMemoryStreamSocket>();
  socket->set_read_mode(Mode::kAsync);
  socket->AppendInput("x");
  EXPECT_EQ(ERR_IO_PENDING, Read(socket.get()));
  // The queued byte made Read() post its completion already; the weak pointer bound into that task
  // turns it into a no-op.
  socket.reset();
  loop_.RunUntilIdle();
  EXPECT_FALSE(completed_);
}

}  // namespace
}  // namespace net
