// The library's exported names are its interface: exactly these, and no helper of its own or of
// the platform layer may leak out beside them.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "tests/library_symbols.h"

namespace {

// Every name the library must export, and no others; adding or removing an exported function
// without editing this list fails the test below as missing or unexpected.
const char* const kExports[] = {
    "OpenOrviRegRootKey",
    "ReadOpenOrviRegKey",
    "load_shutprm_reg",
    "load_comno_reg",
    "load_upsprm_reg",
    "load_logprm_reg",
    "load_dailyprm_reg",
    "load_installpath_reg",
    "load_event_param_reg",
    "load_eventprm_reg",
    "load_allconfig_reg",
    "load_command_reg",
    "load_command_path_reg",
    "load_event_log_reg",
    "load_event_notify_reg",
    "load_event_exec_reg",
    "load_commno_reg",
    "load_dlog_fname_reg",
    "load_elog_fname_reg",
    "load_flog_fname_reg",
    "load_delay2_reg",
    "load_delay3_reg",
    "WriteOpenOrviRegKey",
    "save_event_log_reg",
    "save_event_notify_reg",
    "save_event_exec_reg",
    "save_command_reg",
    "save_command_path_reg",
    "save_monitor_interval_reg",
    "save_resume_reg",
    "save_config_reg",
    "save_upsport_reg",
    "save_ups_reg",
    "save_shutdown_reg",
    "save_log_reg",
    "save_daily_reg",
    "save_eventsub_reg",
    "save_buzzer_reg",
    "load_buzzer_reg",
    "load_work_event_reg",
    "save_work_event_reg",
    "load_upsenv_reg",
    "load_event_popup_reg",
    "save_event_popup_reg",
    "load_dprintf_service_reg",
    "load_dprintf_monitor_reg",
    "load_dprintf_web_reg",
    "save_dprintf_service_reg",
    "save_dprintf_monitor_reg",
    "save_dprintf_web_reg",
    "load_ups_sys_shutdown_reg",
    "load_delay4_reg",
    "save_delay4_reg",
    "load_socketfiles_reg",
    "save_socketfiles_reg",
    "load_WinSet_reg",
    "save_WinSet_reg",
    "load_event_SendGp1_reg",
    "load_event_SendGp2_reg",
    "save_event_SendGp1_reg",
    "save_event_SendGp2_reg",
    "load_MailSet_reg",
    "save_MailSet_reg",
    "load_mailProc_reg",
    "LK_crc32",
    "srand2",
    "cryptogram",
    "cryptBlock",
    "load_LogMail_reg",
    "save_LogMail_reg",
    "load_DebugData_reg",
    "save_DebugData_reg",
    "load_MoniProcName_reg",
    "load_command_mode",
    "save_command_mode",
    "load_DebugFolder_reg",
    "save_DebugFolder_reg",
    "SetNameIniFile",
    "WritePrivateProfileInt",
    "load_Datapath_reg",
    "load_IniFile_reg",
    "GetNameIniFile",
    "load_IniFile_Get",
    "load_WebSet_reg",
    "save_WebSet_reg",
    "load_WebHostNames_reg",
    "load_UserMode_reg",
    "save_UserMode_reg",
    "load_ServProcExe_reg",
    "load_MoniProcExe_reg",
    "load_HttpProcExe_reg",
    "load_HttpProc_reg",
    "load_WebLink_reg",
    "load_RebootProc_reg",
    "load_StartDir_reg",
    "load_filename_reg",
    "save_filename_reg",
    "load_FirewallPort_reg",
    "save_FirewallPort_reg",
    "load_ProduceName_reg",
    "load_ShutdownMode_ini",
    "save_ShutdownMode_ini",
    "load_ShortCut_reg",
    "save_AutoLink_reg",
    "load_AutoStart_ini",
    "save_AutoStart_ini",
    "load_WebLinkName_reg",
    "save_WebLinkName_reg",
};

// Compares in both directions: each listed name must appear among the library's exports, and each
// exported name must be in the list, so a leaked helper fails just as a lost interface function
// does.
TEST(Exports, ExactlyTheInterfaceNames) {
  const std::set<std::string> expected(std::begin(kExports), std::end(kExports));
  // Reads the dynamic symbol names of the built library whose path ORVIREG_LIBRARY gives; an empty
  // set is taken to mean the symbols could not be read.
  const std::set<std::string> actual = libtest::exported_names(ORVIREG_LIBRARY);
  // Stops the test at once, so an unreadable library is reported as one clear failure instead of
  // every listed name showing as missing.
  ASSERT_FALSE(actual.empty()) << "nm could not read " << ORVIREG_LIBRARY;
  for (const std::string& name : expected) EXPECT_TRUE(actual.count(name)) << "missing: " << name;
  for (const std::string& name : actual) EXPECT_TRUE(expected.count(name)) << "unexpected: " << name;
  // Checks by name that reg_root, a platform-layer function that the tests and benchmarks call
  // directly, is not exported by the library.
  EXPECT_FALSE(actual.count("reg_root"));
}

}  // namespace
