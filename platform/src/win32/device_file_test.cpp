// Device files against a named pipe standing in for the driver: the test
// holds the pipe's server end and answers (or does not) as each test
// needs, so the requests are real overlapped ReadFile / WriteFile calls,
// cancelled with CancelIoEx and ended by CloseHandle.
#include "platform/device_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "../posix/device_file_test_support.h"
#include "platform/device_wire.h"
#include "platform/error_codes.h"
#include "platform/text.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::PendingRequest;

// The server end of a fresh message pipe, connected to nobody yet.
class PipeDriver {
 public:
  // Each pipe gets a name of its own from the process id and a counter, so drivers in one run or
  // in parallel runs never meet. Process 1234 making its third driver gives "arvix-device-1234-3".
  // Message mode keeps each WriteFile whole as one ReadFile on the other end. One instance means
  // only the device file can connect.
  PipeDriver() {
    static std::atomic<int> serial{0};
    name_ = L"arvix-device-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
    // The server is made under "\\.\pipe\", while Path hands the device file the "\\?\" form that
    // the open expects of a link.
    server_ = ::CreateNamedPipeW((L"\\\\.\\pipe\\" + name_).c_str(), PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
    // A constructor cannot ASSERT, so a failed pipe leaves INVALID_HANDLE_VALUE behind, and
    // Receive and Send then fail.
    EXPECT_NE(server_, INVALID_HANDLE_VALUE) << ::GetLastError();
  }
  ~PipeDriver() { Drop(); }

  // The path a device file opens: "<link>\<file>" with the pipe folder as
  // the link.
  std::wstring Path() const { return L"\\\\?\\pipe\\" + name_; }
  // The bare pipe name, which the path test uses to build a "pipe\<name>" path with no link
  // prefix.
  std::wstring Name() const { return name_; }

  // One message from the client; empty when the client is gone.
  std::vector<uint8_t> Receive() {
    // Sized to the largest transfer so any one message fits. With no OVERLAPPED, the read blocks
    // until a message arrives or the client end closes.
    std::vector<uint8_t> data(wire::kMaxTransferBytes);
    DWORD n = 0;
    // A closed client end fails the read, and the close test counts on that empty result.
    if (!::ReadFile(server_, data.data(), static_cast<DWORD>(data.size()), &n, nullptr)) return {};
    data.resize(n);
    return data;
  }
  bool Send(const std::vector<uint8_t>& data) {
    DWORD n = 0;
    // Counts as sent only when the whole message went in; the pipe holds it until the device file
    // reads.
    return ::WriteFile(server_, data.data(), static_cast<DWORD>(data.size()), &n, nullptr) && n == data.size();
  }
  // Ends the server end, as a driver that goes away.
  void Drop() {
    // Idempotent, so a test that dropped the driver is not closed again by the destructor.
    if (server_ != INVALID_HANDLE_VALUE) ::CloseHandle(server_);
    server_ = INVALID_HANDLE_VALUE;
  }

 private:
  std::wstring name_;
  HANDLE server_ = INVALID_HANDLE_VALUE;
};

// Byte k is k*7+seed mod 256: seed 3 gives 3, 10, 17, and k=37 wraps 262 to 6. Different seeds
// make answers tell apart.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t k = 0; k < size; ++k) data[k] = static_cast<uint8_t>(k * 7 + seed);
  return data;
}

// EXPECT rather than ASSERT lets a failed open return null, which each caller then ASSERTs.
std::shared_ptr<DeviceFile> OpenDevice(const PipeDriver& driver) {
  std::shared_ptr<DeviceFile> file;
  EXPECT_EQ(DeviceFile::Open(driver.Path(), &file), 0u);
  return file;
}

// The open still succeeds on the case-folded path, and Path() gives back the path exactly as it
// was passed.
TEST(DeviceFileTest, OpensTheLinkWithoutRegardToCaseAndRejectsOtherPaths) {
  PipeDriver driver;
  std::shared_ptr<DeviceFile> file;
  EXPECT_EQ(DeviceFile::Open(FoldCase(driver.Path()), &file), 0u);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Path(), FoldCase(driver.Path()));
  EXPECT_FALSE(file->IsClosed());

  // An empty path, a bare prefix, a prefix with an empty link, and a path without the prefix are
  // malformed. The last two entries are well formed but name nothing present.
  const struct {
    std::wstring path;
    uint32_t error;
  } bad[] = {
      {L"", kErrorInvalidName},
      {L"\\\\?\\", kErrorInvalidName},
      {L"\\\\?\\\\Control", kErrorInvalidName},
      {L"pipe\\" + driver.Name(), kErrorInvalidName},
      {driver.Path() + L"-missing", kErrorFileNotFound},
      {L"\\\\?\\ROOT#MEDIA#0009#{ac4d81cc-5790-417e-9279-43f839fae574}\\Control", kErrorFileNotFound},
  };
  for (const auto& c : bad) {
    std::shared_ptr<DeviceFile> none;
    // A failed open must leave the out pointer null.
    EXPECT_EQ(DeviceFile::Open(c.path, &none), c.error) << ToUtf8(c.path);
    EXPECT_FALSE(none);
  }
}

TEST(DeviceFileTest, MovesDataBothWaysAndReportsShortCompletions) {
  PipeDriver driver;
  auto file = OpenDevice(driver);
  ASSERT_TRUE(file);
  std::vector<uint8_t> block = Pattern(2048, 3);
  uint32_t moved = 0;
  // Each start is expected to report pending; the count moved comes only from WaitTransfer.
  ASSERT_EQ(file->StartTransfer(IoDirection::kWrite, block.data(), 2048), kErrorIoPending);
  ASSERT_EQ(file->WaitTransfer(&moved), 0u);
  EXPECT_EQ(moved, 2048u);
  EXPECT_EQ(driver.Receive(), block);

  const struct {
    size_t sent;
  } answers[] = {{2048}, {2040}, {1}};
  for (const auto& a : answers) {
    ASSERT_TRUE(driver.Send(Pattern(a.sent, 9)));
    std::vector<uint8_t> in(2048, 0);
    ASSERT_EQ(file->StartTransfer(IoDirection::kRead, in.data(), 2048), kErrorIoPending);
    ASSERT_EQ(file->WaitTransfer(&moved), 0u) << a.sent;
    EXPECT_EQ(moved, a.sent);
    // Trims the untouched zero tail before comparing.
    in.resize(moved);
    EXPECT_EQ(in, Pattern(a.sent, 9));
  }
}

TEST(DeviceFileTest, RefusesBadSizesAndASecondRequest) {
  PipeDriver driver;
  auto file = OpenDevice(driver);
  ASSERT_TRUE(file);
  // Eight bytes past the limit, so the oversize request points at real memory and only its size is
  // refused.
  std::vector<uint8_t> block(wire::kMaxTransferBytes + 8);
  EXPECT_EQ(file->StartTransfer(IoDirection::kWrite, block.data(), 0), kErrorInvalidParameter);
  EXPECT_EQ(file->StartTransfer(IoDirection::kRead, block.data(), wire::kMaxTransferBytes + 8),
            kErrorInvalidParameter);
  uint32_t moved = 0;
  EXPECT_EQ(file->WaitTransfer(&moved), kErrorInvalidParameter);  // nothing started
  // Nothing has been sent, so this read stays pending and any further start of either direction is
  // busy.
  ASSERT_EQ(file->StartTransfer(IoDirection::kRead, block.data(), 64), kErrorIoPending);
  EXPECT_EQ(file->StartTransfer(IoDirection::kRead, block.data(), 64), kErrorBusy);
  EXPECT_EQ(file->StartTransfer(IoDirection::kWrite, block.data(), 64), kErrorBusy);
  file->CancelIo();
  // A cancelled read reports aborted and moves nothing.
  EXPECT_EQ(file->WaitTransfer(&moved), kErrorOperationAborted);
  EXPECT_EQ(moved, 0u);
}

TEST(DeviceFileTest, CancelFromAnotherThreadWakesTheWaiterAndSparesTheNextRequest) {
  PipeDriver driver;
  auto file = OpenDevice(driver);
  ASSERT_TRUE(file);
  {
    // The scope ends this request before the next one starts. Finished(100ms) being false shows
    // the read is really waiting.
    PendingRequest blocked(file, IoDirection::kRead, 512);
    EXPECT_FALSE(blocked.Finished(100ms));
    file->CancelIo();
    ASSERT_TRUE(blocked.Finished(5s));
    EXPECT_EQ(blocked.result.load(), kErrorOperationAborted);
  }
  // The handle stays usable, and a cancel with nothing pending does not
  // touch the request after it.
  file->CancelIo();
  // This read must complete in full, showing the stray cancel left it alone.
  ASSERT_TRUE(driver.Send(Pattern(256, 5)));
  std::vector<uint8_t> in(256);
  uint32_t moved = 0;
  ASSERT_EQ(file->StartTransfer(IoDirection::kRead, in.data(), 256), kErrorIoPending);
  ASSERT_EQ(file->WaitTransfer(&moved), 0u);
  EXPECT_EQ(moved, 256u);
  EXPECT_EQ(in, Pattern(256, 5));
}

TEST(DeviceFileTest, CloseFromAnotherThreadEndsTheWaitAndTheHandle) {
  PipeDriver driver;
  auto file = OpenDevice(driver);
  ASSERT_TRUE(file);
  PendingRequest blocked(file, IoDirection::kRead, 128);
  EXPECT_FALSE(blocked.Finished(100ms));
  file->Close();
  ASSERT_TRUE(blocked.Finished(5s));
  // A close during the wait reports aborted, not an invalid handle.
  EXPECT_EQ(blocked.result.load(), kErrorOperationAborted);
  EXPECT_TRUE(file->IsClosed());
  // The driver sees the handle closed while our reference still lives.
  EXPECT_TRUE(driver.Receive().empty());
  std::vector<uint8_t> block(64);
  EXPECT_EQ(file->StartTransfer(IoDirection::kRead, block.data(), 64), kErrorInvalidHandle);
  file->Close();  // twice is fine
}

TEST(DeviceFileTest, ADriverThatGoesAwayFailsThePendingRequest) {
  PipeDriver driver;
  auto file = OpenDevice(driver);
  ASSERT_TRUE(file);
  PendingRequest blocked(file, IoDirection::kRead, 128);
  EXPECT_FALSE(blocked.Finished(100ms));
  driver.Drop();
  ASSERT_TRUE(blocked.Finished(5s));
  // The read fails because the pipe's server end is gone, and that failure surfaces as
  // kErrorDeviceRemoved.
  EXPECT_EQ(blocked.result.load(), kErrorDeviceRemoved);
}

TEST(DeviceFileTest, RegisteringForAClosedHandleFails) {
  PipeDriver driver;
  auto file = OpenDevice(driver);
  ASSERT_TRUE(file);
  file->Close();
  std::unique_ptr<HandleNotification> registration;
  // A closed file refuses registration and leaves the out pointer null.
  EXPECT_EQ(HandleNotification::Register(*file, [](HandleAction) {}, &registration), kErrorInvalidHandle);
  EXPECT_FALSE(registration);
}

}  // namespace
}  // namespace platform
