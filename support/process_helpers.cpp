// orvicmn's operating-system helpers: the firewall rule of a port, running a program and waiting
// for it, ending a process by its program's name, the program part of a command line, and access
// rights on files and folders.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_acl.h"
#include "platform/firewall.h"
#include "platform/process.h"
#include "support/orvicmn.h"

namespace {

constexpr size_t kResultTextMax = 199;

void copy_result(char* result, const char* text) {
  if (result == nullptr) return;
  snprintf(result, kResultTextMax + 1, "%s", text);
}

bool is_plain_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec);
}

}  // namespace

extern "C" {

int DeleteFireWall(const char* name, int port) {
  return fw_delete_port(name == nullptr ? "" : name, port);
}

int AddFireWall(const char* name, int port) {
  DeleteFireWall(name, port);
  return fw_add_port(name == nullptr ? "" : name, port);
}

int ExecProc(const char* command, char* result) {
  copy_result(result, "");
  ProcessSpec spec;
  int rc = proc_split_command_line(command == nullptr ? "" : command, &spec.argv);
  if (rc != 0) return rc;
  ChildProcess child;
  rc = proc_start_child(spec, "", &child);
  if (rc != 0) return rc;
  int code = 0;
  // No time limit: the caller asked to wait for the program, however long it runs.
  while ((rc = proc_wait_child(&child, 60000, &code)) == ETIMEDOUT) {
  }
  if (rc != 0) {
    proc_kill_child(&child);
    copy_result(result, "wait result=WAIT_FAILED");
    return kExecNoExitCode;
  }
  copy_result(result, "Good\n");
  return code;
}

int KillProcess(const char* exeName) {
  if (exeName == nullptr || *exeName == '\0') return 0;
  std::vector<pid_t> pids;
  if (proc_list(&pids) != 0) return 0;
  for (pid_t pid : pids) {
    std::string exe;
    if (proc_exe_path(pid, &exe) != 0) continue;
    // A program file replaced while it runs reads "<path> (deleted)"; it is still that program.
    const char* kDeleted = " (deleted)";
    if (exe.size() > strlen(kDeleted) && exe.compare(exe.size() - strlen(kDeleted), std::string::npos, kDeleted) == 0)
      exe.resize(exe.size() - strlen(kDeleted));
    if (exe.substr(exe.rfind('/') + 1) == exeName) {
      proc_terminate(pid);
      return 1;
    }
  }
  return 0;
}

void GetProgramName(const char* command, char* out) {
  if (out == nullptr) return;
  out[0] = '\0';
  if (command == nullptr) return;
  std::string line(command, strnlen(command, kProgramNameLineMax));
  std::string program = line;
  if (!line.empty() && line[0] == '"') {
    size_t close = line.find('"', 1);
    program = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else {
    for (size_t at = line.find(' '); at != std::string::npos; at = line.find(' ', at + 1)) {
      if (is_plain_file(line.substr(0, at))) {
        program = line.substr(0, at);
        break;
      }
    }
  }
  memcpy(out, program.data(), program.size());
  out[program.size()] = '\0';
}

char* SkipSP(const char* text) {
  if (text == nullptr) return nullptr;
  while (*text == ' ' || *text == '\t') ++text;
  return const_cast<char*>(text);
}

int appendAccessRight(const char* path, const char* account, uint32_t mask) {
  if (path == nullptr || account == nullptr) return kAclCannotRead;
  unsigned perms = 0;
  if ((mask & (kAccessGenericAll)) != 0) perms = kAclRead | kAclWrite | kAclExecute;
  if ((mask & (kAccessReadData | kAccessGenericRead)) != 0) perms |= kAclRead;
  if ((mask & (kAccessWriteData | kAccessAppendData | kAccessGenericWrite)) != 0) perms |= kAclWrite;
  if ((mask & (kAccessExecute | kAccessGenericExecute)) != 0) perms |= kAclExecute;
  if (perms == 0) return kAclCannotBuild;
  return acl_grant(std::string(path, strnlen(path, 259)), std::string(account, strnlen(account, 255)), perms);
}

}  // extern "C"
