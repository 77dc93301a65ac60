// Pieces of the request service shared between the loop and the transaction service.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ucm.h"

int ucm_sendAll(int fd, const void* buf, size_t len);
void ucm_buildResult(unsigned char out[24], const UCM_MSG_HDR* req, int32_t code);
int ucm_sendResult(int fd, const UCM_MSG_HDR* req, int32_t code);
size_t ucm_buildDataHeader(unsigned char out[32], const UCM_MSG_HDR* req, const UCM_SUBMSG_HDR* reqSub,
                           size_t dataLen);
int ucm_sendData(int fd, const UCM_MSG_HDR* req, const UCM_SUBMSG_HDR* reqSub, const void* data, size_t len);
int ucm_sessionFd(int sess);
void ucm_closeSession(int sess);
// Moves the connection of sess out of the request slots into the kept table;
// closed without reply after closeAfterMs when that is not 0.  Gives the new
// session number (sess itself when it is kept already), or -1.
int ucm_parkSession(int sess, uint32_t closeAfterMs);
// The request of sess has been answered (ok: with success).  A connection of
// the TCP socket is closed; one of the local socket takes its next request.
void ucm_endRequest(int sess, bool ok);
// A begin of sess started transaction transId (for requests that name "the
// connection's own transaction", see UCM_LOCAL_OWN_TRANS).
void ucm_noteBegun(int sess, uint32_t transId);

// The local socket (ucm_local.cpp): what was created, to remove it at the end.
struct UcmLocalSocket {
    bool created = false;
    unsigned long dev = 0;
    unsigned long ino = 0;
    char path[108] = {};
};
// Creates the local socket at the configured path (ucm_setLocalPath) and
// listens on it: the listening descriptor, or -1 (none configured, or it
// could not be made safely; printed).
int ucm_localListen(UcmLocalSocket* made);
// Closes fd and removes the socket file if it is still the one made.
void ucm_localClose(UcmLocalSocket* made, int fd);
// True when the peer of an accepted local connection may be served.
bool ucm_localPeerAllowed(int fd);

void ucm_trans_init();
// The request headers of the message the transaction service is handling.
void ucm_setRequestContext(const UCM_MSG_HDR* hdr, const UCM_SUBMSG_HDR* sub);
// A session was closed: its waiting begin, if any, can no longer be answered.
void ucm_trans_dropSession(int sess);
// Expiry time of transactions and waiting begins in milliseconds.
void ucm_trans_setExpiry(uint32_t msec);
uint32_t ucm_trans_expiry();
// Milliseconds until the housekeeping is due (0 when it is), -1 when nothing
// can expire.
int64_t ucm_trans_msUntilDue();
// Housekeeping from the loop: expires transactions and waiting begins and
// admits every waiting begin that can run.
void ucm_trans_tick();

// Checks a request header: 0, or the result code to answer with.
int ucm_checkHeader(const UCM_MSG_HDR* hdr);
// Handles one complete request of session s (header included) and answers on fd.
void ucm_handleRequest(int s, int fd, unsigned char* msg, size_t len);
