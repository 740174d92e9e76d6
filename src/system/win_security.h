#pragma once

// Windows only: the identities of the running process, for the ACLs and owner
// checks of private folders and files.
#include <windows.h>

#include <string>
#include <vector>

namespace WinSecurity {

// A SID copied out of the process token.
using Sid = std::vector<unsigned char>;

// The user of the process token (TokenUser).
Sid currentUser();
// The default owner of new objects (TokenOwner): the user, or the
// Administrators group for an elevated administrator.
Sid defaultOwner();

bool sameSid(const Sid &sid, PSID other);

// "D:P(A;OICI;FA;;;<user>)(A;OICI;FA;;;BA)": full access for the user and the
// administrators, nothing inherited from the parent and nothing for anyone
// else. Empty when the user's SID cannot be read.
std::wstring userAndAdministratorsOnly();

} // namespace WinSecurity
