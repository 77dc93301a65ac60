/*
 * libresolve: one-shot IPv4 host name lookup against a named DNS server.
 * Plain C interface; usable from C and C++.
 */
#ifndef HUB_RESOLVE_H
#define HUB_RESOLVE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Asks the DNS server `server` (network-order IPv4 address, port 53) for the
 * A record of `hostName` with one UDP query and waits at most `timeoutSec`
 * whole seconds. The name is taken up to its end or its first '/'.
 * Returns the first IPv4 address of the answer section (network order), or 0
 * when nothing was found or anything failed (no server, empty or malformed
 * name, no reply in time, error response, no A record).
 * Only a reply from the server's address and port 53 that carries the
 * query's identifier and question is accepted; other datagrams are ignored
 * while the time-out runs.
 */
uint32_t ox_getHostByName(const char *hostName, uint32_t server, int timeoutSec);

#ifdef __cplusplus
}
#endif

#endif /* HUB_RESOLVE_H */
