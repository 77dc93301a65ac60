/*
 * Interface between the relay and the outside wportal module: wportal
 * exports its parameter setter and a hook pointer that the relay fills with
 * the function taking frames for the CAPWAP manager.
 */
#ifndef WPORTAL_API_H
#define WPORTAL_API_H

#include <linux/types.h>
#include <linux/skbuff.h>

/* Frame for the manager (from its Ethernet header, skb->data on).  The
 * callee copies what it keeps; the caller keeps the buffer.  Returns 0 when
 * queued, 1 with no manager registered. */
typedef int (*wportal_send_fn)(int unused, struct sk_buff *skb);

extern wportal_send_fn wportal_sendToCapwap;

/* Portal parameters of a start message: mode, controller address (network
 * order), portal text (NUL-terminated, at most 64 characters), value and the
 * six bytes. */
void wportal_api_setPara(int mode, __be32 addr, const char *text, u32 value, const u8 *bytes);

#endif
