// Windows Sockets 2, as far as the package calls it: IPv4 UDP and TCP on the
// loopback interface.
//
// Names that POSIX shares with Winsock (socket, bind, connect, send, recv,
// sendto, recvfrom, select, setsockopt, inet_addr, inet_ntoa, gethostbyname,
// htons ...) are declared here with C++ linkage and Windows types. Their
// symbols are therefore mangled and never interpose on the C library's (or a
// sanitizer's) functions of the same name, and code that includes this header
// reaches ours. A file must not include both this header and the POSIX socket
// headers; the package never includes POSIX headers.
//
// The C++ standard headers pull in <sys/select.h>, which already declares
// fd_set, struct timeval, FD_SET and select. This header includes it first so
// that the order is always the same, then gives fd_set the Winsock layout under
// its own tag (the name fd_set is a macro for it) and replaces the FD_ macros;
// calls of select with a Winsock fd_set resolve to the Winsock select below.
// struct timeval is the C library's (tv_sec, tv_usec), and u_long is its
// unsigned long: Winsock's 32-bit values use ULONG here.
#pragma once
#include <sys/select.h>

#include "windef.h"

#define WSAAPI
#define WSA_EXPORT __attribute__((visibility("default")))

typedef UINT_PTR SOCKET;
#define INVALID_SOCKET (static_cast<SOCKET>(~static_cast<UINT_PTR>(0)))
#define SOCKET_ERROR (-1)

// ---- Start-up -------------------------------------------------------------

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

// The 64-bit layout.
typedef struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;
static_assert(sizeof(WSADATA) == 408);

// ---- Errors (WSAGetLastError) ----------------------------------------------

#define WSABASEERR 10000
#define WSAEINTR 10004L
#define WSAEBADF 10009L
#define WSAEACCES 10013L
#define WSAEFAULT 10014L
#define WSAEINVAL 10022L
#define WSAEMFILE 10024L
#define WSAEWOULDBLOCK 10035L
#define WSAEINPROGRESS 10036L
#define WSAEALREADY 10037L
#define WSAENOTSOCK 10038L
#define WSAEDESTADDRREQ 10039L
#define WSAEMSGSIZE 10040L
#define WSAEPROTOTYPE 10041L
#define WSAENOPROTOOPT 10042L
#define WSAEPROTONOSUPPORT 10043L
#define WSAESOCKTNOSUPPORT 10044L
#define WSAEOPNOTSUPP 10045L
#define WSAEAFNOSUPPORT 10047L
#define WSAEADDRINUSE 10048L
#define WSAEADDRNOTAVAIL 10049L
#define WSAENETDOWN 10050L
#define WSAENETUNREACH 10051L
#define WSAECONNABORTED 10053L
#define WSAECONNRESET 10054L
#define WSAENOBUFS 10055L
#define WSAEISCONN 10056L
#define WSAENOTCONN 10057L
#define WSAESHUTDOWN 10058L
#define WSAETIMEDOUT 10060L
#define WSAECONNREFUSED 10061L
#define WSAEHOSTUNREACH 10065L
#define WSASYSNOTREADY 10091L
#define WSAVERNOTSUPPORTED 10092L
#define WSANOTINITIALISED 10093L
#define WSAHOST_NOT_FOUND 11001L
#define WSATRY_AGAIN 11002L
#define WSANO_RECOVERY 11003L
#define WSANO_DATA 11004L

// ---- Addresses ---------------------------------------------------------------

#define AF_UNSPEC 0
#define AF_INET 2
#define PF_INET AF_INET
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define IPPROTO_IP 0
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17

#define INADDR_ANY static_cast<ULONG>(0x00000000)
#define INADDR_LOOPBACK 0x7f000001
#define INADDR_NONE 0xffffffffu

typedef struct in_addr {
  union {
    struct {
      UCHAR s_b1, s_b2, s_b3, s_b4;
    } S_un_b;
    struct {
      USHORT s_w1, s_w2;
    } S_un_w;
    ULONG S_addr;
  } S_un;
} IN_ADDR, *PIN_ADDR;
#define s_addr S_un.S_addr

typedef struct sockaddr {
  USHORT sa_family;
  CHAR sa_data[14];
} SOCKADDR, *PSOCKADDR, *LPSOCKADDR;

typedef struct sockaddr_in {
  SHORT sin_family;
  USHORT sin_port;
  struct in_addr sin_addr;
  CHAR sin_zero[8];
} SOCKADDR_IN, *PSOCKADDR_IN;
static_assert(sizeof(SOCKADDR) == 16 && sizeof(SOCKADDR_IN) == 16 && offsetof(SOCKADDR_IN, sin_addr) == 4);

typedef struct hostent {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;
} HOSTENT, *PHOSTENT, *LPHOSTENT;
#define h_addr h_addr_list[0]

// ---- select ------------------------------------------------------------------

#undef FD_SETSIZE
#define FD_SETSIZE 64
typedef struct kolv_fd_set {
  UINT fd_count;
  SOCKET fd_array[FD_SETSIZE];
} WSA_FD_SET;
#define fd_set kolv_fd_set
typedef struct timeval TIMEVAL, *PTIMEVAL, *LPTIMEVAL;

WSA_EXPORT int WSAAPI __WSAFDIsSet(SOCKET fd, fd_set* set);

#undef FD_CLR
#undef FD_SET
#undef FD_ZERO
#undef FD_ISSET
#define FD_ZERO(set) (static_cast<void>((set)->fd_count = 0))
#define FD_ISSET(fd, set) __WSAFDIsSet(static_cast<SOCKET>(fd), (set))
#define FD_SET(fd, set)                                                          \
  do {                                                                           \
    UINT kolv_i_;                                                                \
    for (kolv_i_ = 0; kolv_i_ < (set)->fd_count; ++kolv_i_) {                    \
      if ((set)->fd_array[kolv_i_] == static_cast<SOCKET>(fd)) break;            \
    }                                                                            \
    if (kolv_i_ == (set)->fd_count && (set)->fd_count < FD_SETSIZE) {            \
      (set)->fd_array[(set)->fd_count++] = static_cast<SOCKET>(fd);              \
    }                                                                            \
  } while (0)
#define FD_CLR(fd, set)                                                          \
  do {                                                                           \
    for (UINT kolv_i_ = 0; kolv_i_ < (set)->fd_count; ++kolv_i_) {               \
      if ((set)->fd_array[kolv_i_] == static_cast<SOCKET>(fd)) {                 \
        (set)->fd_array[kolv_i_] = (set)->fd_array[--(set)->fd_count];           \
        break;                                                                   \
      }                                                                          \
    }                                                                            \
  } while (0)

// ---- Options -------------------------------------------------------------------

#define SOL_SOCKET 0xffff
#define SO_REUSEADDR 0x0004
#define SO_SNDTIMEO 0x1005  // DWORD, milliseconds; 0 waits without limit
#define SO_RCVTIMEO 0x1006

// ---- Calls -----------------------------------------------------------------------

// wVersionRequested: MAKEWORD(major, minor); versions 1.1 to 2.2.
WINBASEAPI int WSAAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
// Each call ends one WSAStartup; the last one closes the sockets still open.
WINBASEAPI int WSAAPI WSACleanup(void);
// The calling thread's last error (the same value as GetLastError).
WINBASEAPI int WSAAPI WSAGetLastError(void);
WINBASEAPI void WSAAPI WSASetLastError(int iError);
WINBASEAPI int WSAAPI closesocket(SOCKET s);

// Only IPv4 (AF_INET) stream and datagram sockets. Every address a socket binds,
// connects or sends to must be a loopback address (127.0.0.0/8); binding to
// INADDR_ANY binds to 127.0.0.1. Anything else fails with WSAEADDRNOTAVAIL
// (bind) or WSAENETUNREACH.
WSA_EXPORT SOCKET WSAAPI socket(int af, int type, int protocol);
WSA_EXPORT int WSAAPI bind(SOCKET s, const struct sockaddr* name, int namelen);
WSA_EXPORT int WSAAPI connect(SOCKET s, const struct sockaddr* name, int namelen);
// Blocking calls wait on the process clock; SO_RCVTIMEO / SO_SNDTIMEO end them
// with WSAETIMEDOUT. A datagram larger than the buffer fills it and fails with
// WSAEMSGSIZE.
WSA_EXPORT int WSAAPI send(SOCKET s, const char* buf, int len, int flags);
WSA_EXPORT int WSAAPI recv(SOCKET s, char* buf, int len, int flags);
WSA_EXPORT int WSAAPI sendto(SOCKET s, const char* buf, int len, int flags, const struct sockaddr* to, int tolen);
WSA_EXPORT int WSAAPI recvfrom(SOCKET s, char* buf, int len, int flags, struct sockaddr* from, int* fromlen);
WSA_EXPORT int WSAAPI setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
// nfds is ignored; a NULL time-out waits without limit.
WSA_EXPORT int WSAAPI select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                             const TIMEVAL* timeout);

// Network byte order, dotted text. inet_addr answers INADDR_NONE for a text
// that is not an address; inet_ntoa a per-thread buffer.
WSA_EXPORT ULONG WSAAPI inet_addr(const char* cp);
WSA_EXPORT char* WSAAPI inet_ntoa(struct in_addr in);
WSA_EXPORT USHORT WSAAPI htons(USHORT hostshort);
WSA_EXPORT USHORT WSAAPI ntohs(USHORT netshort);
WSA_EXPORT ULONG WSAAPI htonl(ULONG hostlong);
WSA_EXPORT ULONG WSAAPI ntohl(ULONG netlong);

// Local names only: "localhost", a dotted loopback address, and the names of
// the hosts file under the root (<Windows directory>\System32\drivers\etc\hosts)
// that map to loopback addresses. A per-thread result; NULL with
// WSAHOST_NOT_FOUND otherwise.
WSA_EXPORT struct hostent* WSAAPI gethostbyname(const char* name);
