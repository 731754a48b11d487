// Security descriptors from their string form. The stand-in understands a
// DACL ("D:", optionally protected "P") of access-allowed ACEs; an object it
// is applied to is private to its owner when every ACE names the owner
// ("OW", "CO") or the system ("SY"), else open to everyone.
#pragma once
#include "windef.h"

#define SDDL_REVISION_1 1

typedef PVOID PSECURITY_DESCRIPTOR;

// The descriptor is freed with LocalFree.
WINBASEAPI BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR StringSecurityDescriptor,
                                                                            DWORD StringSDRevision,
                                                                            PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                                            PULONG SecurityDescriptorSize);
