/*
 * Lists the options the service's command line scanner accepts.
 */
#pragma once
// The service's options: the short option string and the long names.
#include <array>

#include "host/option_scanner.h"

namespace norvex {

// Only r is followed by ':', so it alone takes a value, matching remove-device, the one long
// option marked as requiring one.
inline constexpr const wchar_t* kShortOptions = L"hVveDar:bIUSRKPG";

// Each long name returns the same letter as its short form.
inline constexpr std::array<LongOption, 15> kLongOptions = {{
    {L"help", false, L'h'},
    {L"version", false, L'V'},
    {L"verbose", false, L'v'},
    {L"event-log", false, L'e'},
    {L"install-driver", false, L'D'},
    {L"add-device", false, L'a'},
    {L"remove-device", true, L'r'},
    {L"reboot-info", false, L'b'},
    {L"install-service", false, L'I'},
    {L"uninstall-service", false, L'U'},
    {L"start-service", false, L'S'},
    {L"restart-service", false, L'R'},
    {L"stop-service", false, L'K'},
    {L"set-service-parameters", false, L'P'},
    {L"service", false, L'G'},
}};

}  // namespace norvex
