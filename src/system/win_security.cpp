/*
 * Reads the user and default owner from the process token as self-contained SID copies, compares
 * them with other SIDs and builds a security descriptor string from the user's. A failed read
 * shows as an empty SID or string.
 */
#include "win_security.h"

#include <sddl.h>

namespace WinSecurity {

namespace {

// The SID at the start of a TokenUser or TokenOwner structure.
Sid tokenSid(TOKEN_INFORMATION_CLASS kind)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    // The first call has no buffer and is expected to fail; it only reports the size needed.
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    Sid result;
    if (size && GetTokenInformation(token, kind, buffer.data(), size, &size)) {
        const PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid
                                           : reinterpret_cast<TOKEN_OWNER *>(buffer.data())->Owner;
        if (IsValidSid(sid)) {
            // The SID pointer leads into buffer, which is gone on return, so the bytes are copied
            // out.
            const DWORD length = GetLengthSid(sid);
            result.resize(length);
            CopySid(length, result.data(), sid);
        }
    }
    CloseHandle(token);
    return result;
}

} // namespace

Sid currentUser()
{
    return tokenSid(TokenUser);
}

Sid defaultOwner()
{
    return tokenSid(TokenOwner);
}

bool sameSid(const Sid &sid, PSID other)
{
    // An empty SID equals nothing, so a failed token read cannot pass as a match.
    return !sid.empty() && other && IsValidSid(other) &&
           EqualSid(const_cast<unsigned char *>(sid.data()), other);
}

std::wstring userAndAdministratorsOnly()
{
    Sid user = currentUser();
    if (user.empty())
        return {};
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(user.data(), &text))
        return {};
    std::wstring sddl = L"D:P(A;OICI;FA;;;";
    sddl += text;
    sddl += L")(A;OICI;FA;;;BA)";
    LocalFree(text);
    return sddl;
}

} // namespace WinSecurity
