// Readers of the routing table and the resolver file, on an open file, for
// the queries of ifquery.cpp and for tests that feed them text.
#pragma once

#include <cstdio>

namespace addrconv {

// Gateway of the first gateway route of interface lanIf in a file of the
// /proc/net/route format, as dotted text into out (16 bytes); out untouched
// when there is none. Returns out.
char *gatewayFrom(std::FILE *f, const char *lanIf, char *out);

// Second word of line lineNo (1-based) of a resolver file into out (16 bytes);
// nullptr when the line or the word is missing or longer than a dotted quad.
char *dnsServerFrom(std::FILE *f, int lineNo, char *out);

} // namespace addrconv
