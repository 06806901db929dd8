// Device keys, the -r argument check and the KS key names derived from them.
#include "devices/device_key.h"

#include <gtest/gtest.h>

#include "devices/endpoint_naming.h"

namespace norvex {
namespace {

TEST(MakeDeviceKeyTest, DerivesTheKeyFromInterfacePaths) {
  const struct {
    const wchar_t* path;
    const wchar_t* key;
  } cases[] = {
      {L"\\\\?\\ROOT#MEDIA#0000#{ac4d81cc-5790-417e-9279-43f839fae574}", L"ROOT#MEDIA#0000"},
      // Only the last "#{" cuts: a key may itself hold "#{".
      {L"\\\\?\\ROOT#A#{x}#0001#{ac4d81cc-5790-417e-9279-43f839fae574}", L"ROOT#A#{x}#0001"},
      // A reference string after the class stays cut away with it.
      {L"\\\\?\\ROOT#MEDIA#0003#{ac4d81cc-5790-417e-9279-43f839fae574}\\Control", L"ROOT#MEDIA#0003"},
      // Without "#{" everything after the prefix is kept, backslashes as "#".
      {L"\\\\?\\ROOT\\MEDIA\\0002", L"ROOT#MEDIA#0002"},
      // Four characters or fewer are their own key.
      {L"\\\\?\\", L"##?#"},
      {L"ab\\c", L"ab#c"},
      {L"", L""},
      // Five characters: the prefix goes whatever it is.
      {L"xxxxY", L"Y"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeDeviceKey(c.path), c.key) << c.path;
}

TEST(MakeDeviceKeyTest, InstanceIdsAndKeysConvertBothWays) {
  EXPECT_EQ(InstanceIdToDeviceKey(L"ROOT\\MEDIA\\0000"), L"ROOT#MEDIA#0000");
  EXPECT_EQ(DeviceKeyToInstanceId(L"ROOT#MEDIA#0000"), L"ROOT\\MEDIA\\0000");
  EXPECT_EQ(DeviceKeyToInstanceId(L"ALL"), L"ALL");
}

TEST(SafeDeviceKeyTest, AcceptsOnlyPlainKeys) {
  const struct {
    const wchar_t* text;
    bool safe;
  } cases[] = {
      {L"ROOT#MEDIA#0000", true}, {L"ALL", true},         {L"root#media#0007", true}, {L"a.b", true},
      {L"", false},               {L"..", false},         {L"../x", false},           {L"x/..", false},
      {L"a/b", false},            {L"/etc", false},       {L"a\\b", false},           {L"ROOT\\MEDIA\\0000", false},
      {L"x..y", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSafeDeviceKey(c.text), c.safe) << c.text;
}

TEST(EndpointNamingTest, ProcessorNameRequestEscapesEveryControlCharacter) {
  const struct {
    std::wstring name;
    std::string request;
  } cases[] = {
      {L"Studio A", R"({ "set": { "processorname":"Studio A"}})"},
      {L"", R"({ "set": { "processorname":""}})"},
      {L"say \"hi\"", R"({ "set": { "processorname":"say \"hi\""}})"},
      {L"C:\\out\\", R"({ "set": { "processorname":"C:\\out\\"}})"},
      {L"a\tb\nc\rd\be\ff", R"({ "set": { "processorname":"a\tb\nc\rd\be\ff"}})"},
      {std::wstring(L"x\x01y\x1fz\x7f", 6), "{ \"set\": { \"processorname\":\"x\\u0001y\\u001fz\x7f\"}}"},
      {L"Caf\u00e9 \u266b", "{ \"set\": { \"processorname\":\"Caf\xc3\xa9 \xe2\x99\xab\"}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeProcessorNameRequest(c.name), c.request);
}

TEST(EndpointNamingTest, KsKeysFollowTheCategoryFormats) {
  EXPECT_EQ(KsCategoryKey(0, L"ROOT#MEDIA#0000"),
            L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{6994ad04-93ef-11d0-a3cc-00a0c9223196}"
            L"\\##?#ROOT#MEDIA#0000#{6994ad04-93ef-11d0-a3cc-00a0c9223196}");
  EXPECT_EQ(KsCategoryKey(1, L"K"),
            L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{65e8773d-8f56-11d0-a3b9-00a0c9223196}"
            L"\\##?#K#{65e8773d-8f56-11d0-a3b9-00a0c9223196}");
  EXPECT_EQ(KsCategoryKey(2, L"K"),
            L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{65E8773E-8F56-11D0-A3B9-00A0C9223196}"
            L"\\##?#K#{65E8773E-8F56-11D0-A3B9-00A0C9223196}");
  // A key path that would not fit the system's 256 characters is refused,
  // never cut short into another key's name.
  EXPECT_EQ(KsCategoryKey(0, std::wstring(200, L'x')), L"");
}

}  // namespace
}  // namespace norvex
