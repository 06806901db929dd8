// The service records of the service control manager stand-in: as Windows
// lays them out, damaged values named, the status history in order.
#include "platform/service_record.h"

#include <gtest/gtest.h>

#include "platform/error_codes.h"
#include "registry_test_support.h"

namespace platform::service {
namespace {

using registry::testing::RegistryTest;

class ServiceRecordTest : public RegistryTest {
 protected:
  ServiceConfig Config() {
    ServiceConfig config;
    config.start_type = kServiceAutoStart;
    config.binary_path = L"\"/opt/arvix/arvix-service\" --service";
    return config;
  }
};

// Encodes the record, compares it byte for byte with a fixed layout, decodes it back, then checks
// that three corrupted copies are all refused.
TEST_F(ServiceRecordTest, FailureActionsUseTheWindowsLayoutBothWays) {
  FailureActions actions;
  actions.reset_period_s = 86400;
  actions.actions = {{FailureActionType::kRestart, 100}, {FailureActionType::kRestart, 60000}};
  const std::vector<uint8_t> bytes = EncodeFailureActions(actions);
  const std::vector<uint8_t> expected{0x80, 0x51, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x14, 0, 0, 0,
                                      1,    0,    0,    0, 100, 0, 0, 0, 1, 0, 0, 0, 0x60, 0xEA, 0, 0};
  EXPECT_EQ(bytes, expected);
  FailureActions decoded;
  ASSERT_TRUE(DecodeFailureActions(bytes, &decoded));
  EXPECT_EQ(decoded.reset_period_s, 86400u);
  ASSERT_EQ(decoded.actions.size(), 2u);
  EXPECT_EQ(decoded.actions[1].delay_ms, 60000u);
  // A count that does not match the size, a short header, an unknown type.
  std::vector<uint8_t> wrong_count = bytes;
  wrong_count[12] = 3;
  std::vector<uint8_t> unknown_type = bytes;
  unknown_type[20] = 9;
  // The middle case keeps only the first 19 bytes of a valid record, so decoding has to refuse
  // input that is too short as well as input whose contents disagree.
  for (const auto& bad : {wrong_count, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 19), unknown_type}) {
    EXPECT_FALSE(DecodeFailureActions(bad, &decoded));
  }
}

// Service names compare without regard to case: "svc" collides with "Svc" on create, and "SVC"
// reads the same record.
TEST_F(ServiceRecordTest, CreateIsExclusiveAndReadNamesADamagedValue) {
  ASSERT_EQ(CreateServiceRecord(L"Svc", L"A service", Config()), 0u);
  EXPECT_EQ(CreateServiceRecord(L"svc", L"Another", Config()), kErrorServiceExists);
  ServiceRecord record;
  std::wstring detail;
  // On failure, detail is streamed into the assertion message so the reason shows in the test log.
  ASSERT_EQ(ReadServiceRecord(L"SVC", &record, &detail), 0u) << detail;
  EXPECT_EQ(record.image_path, Config().binary_path);
  // Config sets no account name, yet the record reads back as LocalSystem.
  EXPECT_EQ(record.object_name, L"LocalSystem");
  EXPECT_EQ(record.start_type, kServiceAutoStart);
  EXPECT_EQ(ReadServiceRecord(L"Missing", &record, &detail), kErrorServiceDoesNotExist);

  // One corruption: the value to overwrite, the registry type and bytes to write there, and the
  // text expected inside the error detail.
  struct Damage {
    const wchar_t* value;
    uint32_t type;
    std::vector<uint8_t> data;
    const wchar_t* expected;
  };
  // Each case breaks one rule: Type stored as text, Start outside 0 to 4, ImagePath as a number,
  // and FailureActions too short (3 bytes) to decode.
  const Damage cases[] = {
      {L"Type", registry::kRegSz, registry::EncodeString(L"16"), L"value \"Type\" is not a REG_DWORD"},
      {L"Start", registry::kRegDword, registry::EncodeDword(9), L"value \"Start\" is 9, not 0 to 4"},
      {L"ImagePath", registry::kRegDword, registry::EncodeDword(1), L"value \"ImagePath\" is not a text"},
      {L"FailureActions", registry::kRegBinary, {1, 2, 3}, L"value \"FailureActions\" is not a failure-actions record (3 bytes)"},
  };
  for (const Damage& d : cases) {
    // The record is deleted and recreated for each case so that only one value is damaged at a
    // time; on the first pass this deletes the record created above.
    ASSERT_EQ(DeleteServiceRecord(L"Svc"), 0u);
    ASSERT_EQ(CreateServiceRecord(L"Svc", L"A service", Config()), 0u);
    registry::Key key = MakeKey(ServiceKeyPath(L"Svc"));
    ASSERT_EQ(key.SetValue(d.value, d.type, d.data), 0u);
    // A damaged value gives kErrorBadDatabase rather than a partial record, and the detail names
    // both the value and the quoted service name.
    EXPECT_EQ(ReadServiceRecord(L"Svc", &record, &detail), kErrorBadDatabase) << d.value;
    EXPECT_NE(detail.find(d.expected), std::wstring::npos) << detail;
    EXPECT_NE(detail.find(L"\"Svc\""), std::wstring::npos) << detail;
  }
}

TEST_F(ServiceRecordTest, StatusHistoryKeepsTheLastChangesInOrder) {
  ASSERT_EQ(CreateServiceRecord(L"Svc", L"", Config()), 0u);
  std::vector<StatusEntry> history;
  std::wstring session;
  ASSERT_EQ(ReadStatusHistory(L"Svc", &history, &session), 0u);
  EXPECT_TRUE(history.empty());
  // Appends five more statuses than the history holds; check_point records which append each entry
  // came from.
  for (uint32_t i = 0; i < kStatusHistoryLength + 5; ++i) {
    ServiceStatus status;
    // The state cycles through 1, 2, 3, 4, so consecutive appends always differ in state.
    status.current_state = 1 + i % 4;
    status.check_point = i;
    ASSERT_EQ(AppendStatus(L"Svc", status, L"s1"), 0u);
  }
  ASSERT_EQ(ReadStatusHistory(L"Svc", &history, &session), 0u);
  ASSERT_EQ(history.size(), kStatusHistoryLength);
  EXPECT_EQ(session, L"s1");
  for (size_t i = 0; i < history.size(); ++i) {
    // Sequence numbers run one ahead of the append index, so the first five appends (sequences 1
    // to 5) are dropped and history[0] is append 5 with sequence 6, oldest first.
    EXPECT_EQ(history[i].sequence, i + 6);
    EXPECT_EQ(history[i].status.check_point, i + 5);
  }
  // A status never brings back a deleted record.
  ASSERT_EQ(DeleteServiceRecord(L"Svc"), 0u);
  // Appending to a deleted service fails with kErrorServiceDoesNotExist instead of recreating its
  // key.
  EXPECT_EQ(AppendStatus(L"Svc", ServiceStatus{}, L""), kErrorServiceDoesNotExist);
}

TEST(ServiceStatusText, RoundTripsAndRefusesShortText) {
  // Fields in declaration order; the checks below find controls_accepted third and process_id
  // eighth.
  ServiceStatus status{16, 4, 5, 0, 0, 0, 0, 4242, 0};
  ServiceStatus parsed;
  ASSERT_TRUE(ParseStatus(FormatStatus(status), &parsed));
  EXPECT_EQ(parsed.process_id, 4242u);
  EXPECT_EQ(parsed.controls_accepted, 5u);
  // Text holding only the first three fields must be refused, not parsed with defaults.
  EXPECT_FALSE(ParseStatus("16 4 5", &parsed));
}

}  // namespace
}  // namespace platform::service
