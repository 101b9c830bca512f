// Who runs a program, and whether that user administers this machine.
//
// Stands in for the check of membership in the local "Administrators" group (the user name of the
// caller and its local groups, direct and indirect). On Linux the administrators are root and the
// members of the groups that grant sudo: `sudo` (Debian, Ubuntu), `wheel` (Fedora, Arch, SUSE)
// and `admin` (older Ubuntu). A user belongs to a group when it is the user's primary group or
// the group database lists the user as a member (as initgroups sees it). Anything that cannot be
// looked up counts as "not an administrator". Callable from any thread.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The groups whose members administer the machine.
std::vector<std::string> user_admin_groups();

// The real user id of this process: the user who started it.
uid_t user_real_uid();

// True when `uid` is root, or a member of a group whose name is exactly one of `groups`. False
// when it is not, and when the user or its groups cannot be looked up.
bool user_is_admin(uid_t uid, const std::vector<std::string>& groups);

// user_is_admin for the real user of this process and user_admin_groups().
bool user_caller_is_admin();

// The id of the group named `name`, as the group database has it. The local group file is read in
// this process; a group that is not there is asked of the other sources (NSS) by `getent` in a
// child process, waiting at most 5 s, so that the modules of those sources (systemd's, LDAP's) are
// never mapped into a long-running process for a group that does not exist. Where getent cannot be
// started the lookup is made in this process. False when there is no such group or no answer came.
bool user_group_id(const std::string& name, gid_t* gid);
