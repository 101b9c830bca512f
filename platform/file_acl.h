// Access rights of one account on a file or folder.
//
// Stands in for the Windows access-control list calls (GetNamedSecurityInfo, SetEntriesInAcl,
// SetNamedSecurityInfo) with POSIX ACLs (libacl). The account is a user name, else a group name,
// looked up in the system's user and group database; a "DOMAIN\" prefix is dropped. A folder gets
// the entry twice: in its access ACL and in its default ACL, so that files and folders made in it
// later inherit it. The path is opened without following a symbolic link at its last part.
// Callable from any thread.
#pragma once

#include <string>

enum {
  kAclRead = 4,
  kAclWrite = 2,
  kAclExecute = 1,
};

enum {
  kAclOk = 0,
  kAclCannotRead = -1,   // the object or its ACL cannot be read (missing, a link, no ACL support)
  kAclCannotBuild = -2,  // no such account, or the new list cannot be made
  kAclCannotWrite = -3,  // the new list cannot be stored
};

// Adds `perms` (kAclRead | kAclWrite | kAclExecute) for `account` to the entries it already has.
// Returns one of the results above.
int acl_grant(const std::string& path, const std::string& account, unsigned perms);
