/*
 * Differences between the kernel generations the bridge modules build for:
 * the board's 3.10 kernel and current ones (6.x).
 *
 *  - netfilter hook functions: (hooknum, skb, in, out, okfn) up to 3.12,
 *    (ops, skb, in, out, okfn) up to 4.0, (ops, skb, state) up to 4.3,
 *    (priv, skb, state) since 4.4;
 *  - hook registration: nf_register_hook() until 4.12, per network
 *    namespace (nf_register_net_hook) since 4.13;
 *  - proc files: struct file_operations until 5.5, struct proc_ops since 5.6;
 *  - dst_output(): takes the namespace and socket since 4.4.
 */
#ifndef BRSEC_KCOMPAT_H
#define BRSEC_KCOMPAT_H

#include <linux/version.h>
#include <linux/netfilter.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/skbuff.h>
#include <net/dst.h>
#include <net/net_namespace.h>

#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 4, 0)
#define BRSEC_HOOK_FN(name) \
	unsigned int name(void *priv, struct sk_buff *skb, const struct nf_hook_state *state)
#define BRSEC_HOOK_IN() (state->in)
#elif LINUX_VERSION_CODE >= KERNEL_VERSION(4, 1, 0)
#define BRSEC_HOOK_FN(name) \
	unsigned int name(const struct nf_hook_ops *ops, struct sk_buff *skb, \
			  const struct nf_hook_state *state)
#define BRSEC_HOOK_IN() (state->in)
#elif LINUX_VERSION_CODE >= KERNEL_VERSION(3, 13, 0)
#define BRSEC_HOOK_FN(name) \
	unsigned int name(const struct nf_hook_ops *ops, struct sk_buff *skb, \
			  const struct net_device *in, const struct net_device *out, \
			  int (*okfn)(struct sk_buff *))
#define BRSEC_HOOK_IN() (in)
#else
#define BRSEC_HOOK_FN(name) \
	unsigned int name(unsigned int hooknum, struct sk_buff *skb, \
			  const struct net_device *in, const struct net_device *out, \
			  int (*okfn)(struct sk_buff *))
#define BRSEC_HOOK_IN() (in)
#endif

#if LINUX_VERSION_CODE < KERNEL_VERSION(4, 4, 0)
#define BRSEC_HOOK_OWNER .owner = THIS_MODULE,
#else
#define BRSEC_HOOK_OWNER
#endif

static inline int brsec_register_hook(struct nf_hook_ops *ops)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 13, 0)
	return nf_register_net_hook(&init_net, ops);
#else
	return nf_register_hook(ops);
#endif
}

static inline void brsec_unregister_hook(struct nf_hook_ops *ops)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 13, 0)
	nf_unregister_net_hook(&init_net, ops);
#else
	nf_unregister_hook(ops);
#endif
}

#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 6, 0)
#define BRSEC_PROC_OPS(name, open_fn, write_fn) \
	static const struct proc_ops name = { \
		.proc_open = open_fn, \
		.proc_read = seq_read, \
		.proc_write = write_fn, \
		.proc_lseek = seq_lseek, \
		.proc_release = single_release, \
	}
typedef struct proc_ops brsec_proc_ops_t;
#else
#define BRSEC_PROC_OPS(name, open_fn, write_fn) \
	static const struct file_operations name = { \
		.owner = THIS_MODULE, \
		.open = open_fn, \
		.read = seq_read, \
		.write = write_fn, \
		.llseek = seq_lseek, \
		.release = single_release, \
	}
typedef struct file_operations brsec_proc_ops_t;
#endif

static inline int brsec_dst_output(struct net *net, struct sk_buff *skb)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 4, 0)
	return dst_output(net, skb->sk, skb);
#elif LINUX_VERSION_CODE >= KERNEL_VERSION(4, 1, 0)
	(void)net;
	return dst_output_sk(skb->sk, skb);
#else
	(void)net;
	return dst_output(skb);
#endif
}

/* Copies up to `cap` bytes of the frame, from its MAC header on, into `buf`.
 * Returns the number of bytes copied (0 without a MAC header); `*total` gets
 * the frame's full length from the MAC header on. */
static inline size_t brsec_copy_frame(const struct sk_buff *skb, void *buf, size_t cap,
				      size_t *total)
{
	int off;
	size_t len;

	*total = 0;
	if (!skb_mac_header_was_set(skb))
		return 0;
	off = skb_mac_header(skb) - skb->data;
	if (off > 0 || (long)skb->len - off <= 0)
		return 0;
	*total = (size_t)((long)skb->len - off);
	len = *total < cap ? *total : cap;
	if (skb_copy_bits(skb, off, buf, (int)len) < 0)
		return 0;
	return len;
}

#endif
