/*
 * logindns: answers DNS A queries for the device's login domain (or, while
 * the device has its factory configuration, for any name) with the LAN
 * address, straight from the kernel.  Driven through /proc/net/logindns/.
 */
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/kernel.h>
#include <linux/init.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>
#include <linux/ip.h>
#include <linux/netfilter_ipv4.h>
#include <linux/netfilter_bridge.h>
#include <linux/spinlock.h>
#include <linux/uaccess.h>
#include <net/ip.h>
#include <net/route.h>

#include "../common/brsec_ctlfile.h"
#include "../common/brsec_kcompat.h"
#include "logindns_wire.h"

#ifndef LOGINDNS_DEFAULT_DOMAIN
#error "LOGINDNS_DEFAULT_DOMAIN must be set by the build"
#endif
#define LOGINDNS_DEFAULT_IP "192.168.1.254"
#define LOGINDNS_PROC_DIR "logindns"

/* Values of init_type that select which netfilter hook answers queries; any other value loads the
   module with no hook. */
enum { IP_LEVEL = 0, BRIDGE_LEVEL = 1 };

/* Copied into ldns_cfg at load; the is_factory proc file later updates both. */
static int is_factory;
module_param(is_factory, int, 0444);
MODULE_PARM_DESC(is_factory, "1: answer every A query");
static int init_type;
module_param(init_type, int, 0444);
MODULE_PARM_DESC(init_type, "0: IPv4 pre-routing hook, 1: bridge pre-routing hook");
/* Loading fails unless this is 1. */
static int login_way = 1;
module_param(login_way, int, 0444);
MODULE_PARM_DESC(login_way, "the responder works only while this is 1");
static char *domain_name;
module_param(domain_name, charp, 0444);
MODULE_PARM_DESC(domain_name, "accepted for compatibility; use the proc file");
static char *ipv4_addr;
module_param(ipv4_addr, charp, 0444);
MODULE_PARM_DESC(ipv4_addr, "accepted for compatibility; use the proc file");

static DEFINE_RWLOCK(ldns_lock);
static struct ldns_config ldns_cfg;
/* Counts successful loads; login_init and login_exit treat a nonzero value as loaded. */
static int s_flag;

/* ---- the answering path ---- */

static void send_dns_packet(struct sk_buff *oskb, const u8 *frame,
			    const struct ldns_query *q, u32 lan_ip)
{
	/* The reply is routed in the namespace of the device the query arrived on, or in the initial
	   namespace when there is no device. */
	struct net *net = oskb->dev ? dev_net(oskb->dev) : &init_net;
	struct flowi4 fl4;
	struct rtable *rt;
	struct sk_buff *nskb;
	size_t len = ldns_reply_len(q);
	unsigned int headroom;

	memset(&fl4, 0, sizeof(fl4));
	fl4.daddr = q->saddr;
	/* The route back to the query's source picks the output device; only unicast and local routes
	   are used, and any other route drops the answer silently. */
	rt = ip_route_output_flow(net, &fl4, NULL);
	if (IS_ERR(rt))
		return;
	if (rt->rt_type != RTN_UNICAST && rt->rt_type != RTN_LOCAL) {
		dst_release(&rt->dst);
		return;
	}
	/* Room for the device's link-layer header, at least 16 bytes, is reserved ahead of the IP
	   packet. */
	headroom = LL_RESERVED_SPACE(rt->dst.dev);
	if (headroom < 16)
		headroom = 16;
	/* GFP_ATOMIC because this runs from a netfilter hook in softirq context, where sleeping is not
	   allowed. */
	nskb = alloc_skb(headroom + len, GFP_ATOMIC);
	if (!nskb) {
		dst_release(&rt->dst);
		return;
	}
	skb_reserve(nskb, headroom);
	/* ldns_build_reply must fill exactly ldns_reply_len(q) bytes; any other count frees both the
	   skb and the route reference. */
	if (ldns_build_reply(frame, q, lan_ip, skb_put(nskb, len), len) != len) {
		kfree_skb(nskb);
		dst_release(&rt->dst);
		return;
	}
	/* The network header starts at the skb data, and the transport header sits q->ip_hlen bytes
	   in. */
	skb_reset_network_header(nskb);
	skb_set_transport_header(nskb, q->ip_hlen);
	nskb->protocol = htons(ETH_P_IP);
	nskb->ip_summed = CHECKSUM_NONE;
	/* From here the skb owns the route reference, so no later dst_release is needed; nf_ct_attach
	   ties the reply to the query's connection tracking entry. */
	skb_dst_set(nskb, &rt->dst);
	nf_ct_attach(nskb, oskb);
	if (brsec_dst_output(net, nskb) == 0)
		printk(KERN_INFO "[%s(%d)]send DNS packet success!\n", __func__, __LINE__);
}

static BRSEC_HOOK_FN(logindns_hook)
{
	u8 frame[LDNS_FRAME_CAP];
	struct ldns_query q;
	enum ldns_verdict v;
	size_t len, total;
	u32 lan_ip;

	/* Frames without a MAC header pass; total gives ldns_inspect the full length even when only
	   LDNS_FRAME_CAP bytes were copied. */
	len = brsec_copy_frame(skb, frame, sizeof(frame), &total);
	if (len == 0)
		return NF_ACCEPT;

	/* The verdict and lan_ip are read under one lock hold, so the reply matches the configuration
	   the query was judged by; the reply itself is sent after unlocking. */
	read_lock_bh(&ldns_lock);
	v = ldns_inspect(frame, len, total, &ldns_cfg, &q);
	lan_ip = ldns_cfg.lan_ip;
	read_unlock_bh(&ldns_lock);

	/* Every verdict other than LDNS_PASS drops the original frame, and only LDNS_ANSWER also sends
	   a reply. */
	if (v == LDNS_PASS)
		return NF_ACCEPT;
	if (v == LDNS_ANSWER)
		send_dns_packet(skb, frame, &q, lan_ip);
	return NF_DROP;
}

/* The IPv4 variant sees packets before the routing decision; the bridge variant sees frames at
   bridge pre-routing, ahead of other bridge hooks. */
static struct nf_hook_ops logindns_ip_ops = {
	.hook = logindns_hook,
	BRSEC_HOOK_OWNER
	.pf = NFPROTO_IPV4,
	.hooknum = NF_INET_PRE_ROUTING,
	.priority = -101,
};

static struct nf_hook_ops logindns_br_ops = {
	.hook = logindns_hook,
	BRSEC_HOOK_OWNER
	.pf = NFPROTO_BRIDGE,
	.hooknum = NF_BR_PRE_ROUTING,
	.priority = NF_BR_PRI_FIRST,
};

static struct nf_hook_ops *logindns_ops(void)
{
	if (init_type == IP_LEVEL)
		return &logindns_ip_ops;
	if (init_type == BRIDGE_LEVEL)
		return &logindns_br_ops;
	return NULL;
}

/* ---- control files ---- */

/* Copies a control-file write into `buf` (NUL-terminated). */
static ssize_t ldns_copy_write(char *buf, const char __user *ubuf, size_t count)
{
	/* Empty writes and writes longer than LDNS_WRITE_MAX are rejected before anything is copied;
	   buf needs LDNS_WRITE_MAX + 1 bytes. */
	if (count == 0 || count > LDNS_WRITE_MAX)
		return -EINVAL;
	if (copy_from_user(buf, ubuf, count))
		return -EFAULT;
	buf[count] = '\0';
	return (ssize_t)count;
}

/* Parses a control-file write holding one decimal number into `*val`;
 * returns `count` or a negative errno. */
static ssize_t ldns_write_int(const char __user *ubuf, size_t count, int *val)
{
	char buf[LDNS_WRITE_MAX + 1];
	ssize_t ret = ldns_copy_write(buf, ubuf, count);

	if (ret < 0)
		return ret;
	if (ldns_parse_int(buf, count, val) != 0)
		return -EINVAL;
	return ret;
}

/* Reads one number of the live configuration. */
static int ldns_read_int(const int *field)
{
	int val;

	read_lock_bh(&ldns_lock);
	val = *field;
	read_unlock_bh(&ldns_lock);
	return val;
}

static int ip_address_show(struct seq_file *m, void *v)
{
	u32 ip;

	read_lock_bh(&ldns_lock);
	ip = ldns_cfg.lan_ip;
	read_unlock_bh(&ldns_lock);
	/* lan_ip holds the most significant byte first, so 0xC0A801FE prints as 192.168.1.254. */
	seq_printf(m, "lan ip = %d.%d.%d.%d\n", ip >> 24, (ip >> 16) & 0xff, (ip >> 8) & 0xff,
		   ip & 0xff);
	return 0;
}

static ssize_t ip_address_write(struct file *file, const char __user *ubuf, size_t count,
				loff_t *ppos)
{
	char buf[LDNS_WRITE_MAX + 1];
	ssize_t ret = ldns_copy_write(buf, ubuf, count);
	u32 ip;

	if (ret < 0)
		return ret;
	/* The address is parsed before the lock is taken, so a bad line leaves the old address in
	   place. */
	if (ldns_parse_ipv4(buf, count, &ip) != 0)
		return -EINVAL;
	write_lock_bh(&ldns_lock);
	ldns_cfg.lan_ip = ip;
	write_unlock_bh(&ldns_lock);
	return ret;
}

static int domain_name_show(struct seq_file *m, void *v)
{
	char domain[LDNS_DOMAIN_MAX + 1];

	read_lock_bh(&ldns_lock);
	/* The domain is copied out under the lock and printed afterwards, outside it. */
	memcpy(domain, ldns_cfg.domain, sizeof(domain));
	read_unlock_bh(&ldns_lock);
	seq_printf(m, "domain name = %s\n", domain);
	return 0;
}

static ssize_t domain_name_write(struct file *file, const char __user *ubuf, size_t count,
				 loff_t *ppos)
{
	char buf[LDNS_WRITE_MAX + 1];
	char word[LDNS_DOMAIN_MAX + 1];
	ssize_t ret = ldns_copy_write(buf, ubuf, count);
	int set;

	if (ret < 0)
		return ret;
	if (ldns_parse_word(buf, count, word, LDNS_DOMAIN_MAX) != 0)
		return -EINVAL;
	write_lock_bh(&ldns_lock);
	/* A negative result from ldns_set_domain rejects the write; the build's default domain is
	   passed along with the new word. */
	set = ldns_set_domain(&ldns_cfg, word, LOGINDNS_DEFAULT_DOMAIN);
	write_unlock_bh(&ldns_lock);
	return set < 0 ? -EINVAL : ret;
}

static int login_way_show(struct seq_file *m, void *v)
{
	seq_printf(m, "login way = %d\n", ldns_read_int(&ldns_cfg.login_way));
	return 0;
}

/* 1 switches the responder on, 0 off. */
static ssize_t login_way_write(struct file *file, const char __user *ubuf, size_t count,
			       loff_t *ppos)
{
	int way;
	ssize_t ret = ldns_write_int(ubuf, count, &way);

	if (ret < 0)
		return ret;
	/* Only 0 and 1 are accepted; any other number fails with -EINVAL and leaves the setting
	   unchanged. */
	if (way != 0 && way != 1)
		return -EINVAL;
	write_lock_bh(&ldns_lock);
	ldns_cfg.login_way = way;
	write_unlock_bh(&ldns_lock);
	return ret;
}

static int is_in_bridge_show(struct seq_file *m, void *v)
{
	char c = init_type == IP_LEVEL ? '0' : init_type == BRIDGE_LEVEL ? '1' : 'x';

	seq_printf(m, "init type is:%c(0:IP_LEVEL  1:BRIDGE_LEVEL)\n", c);
	return 0;
}

static int is_factory_show(struct seq_file *m, void *v)
{
	seq_printf(m, "is_factory = %d\n", ldns_read_int(&ldns_cfg.is_factory));
	return 0;
}

static ssize_t proc_is_factory_write(struct file *file, const char __user *ubuf, size_t count,
				     loff_t *ppos)
{
	int f;
	ssize_t ret = ldns_write_int(ubuf, count, &f);

	if (ret < 0)
		return ret;
	write_lock_bh(&ldns_lock);
	ldns_cfg.is_factory = f;
	/* The module parameter is updated too, so its read-only sysfs copy shows the current value;
	   any number is accepted here. */
	is_factory = f;
	write_unlock_bh(&ldns_lock);
	printk(KERN_INFO "[%s(%d)]is_factory = %d\n", __func__, __LINE__, f);
	return ret;
}

/* Each use needs a name_show function defined earlier and generates name_open and the name_ops
   table that ldns_files refers to. */
#define LDNS_PROC_FILE(name, write_fn) \
	static int name##_open(struct inode *inode, struct file *file) \
	{ \
		return single_open(file, name##_show, NULL); \
	} \
	BRSEC_PROC_OPS(name##_ops, name##_open, write_fn)

LDNS_PROC_FILE(ip_address, ip_address_write);
LDNS_PROC_FILE(domain_name, domain_name_write);
LDNS_PROC_FILE(login_way, login_way_write);
/* No write handler, so this file only reports init_type. */
LDNS_PROC_FILE(is_in_bridge, NULL);
LDNS_PROC_FILE(is_factory, proc_is_factory_write);

static const struct {
	const char *name;
	const brsec_proc_ops_t *ops;
} ldns_files[] = {
	{ "ip_address", &ip_address_ops },
	{ "domain_name", &domain_name_ops },
	{ "login_way", &login_way_ops },
	{ "is_in_bridge", &is_in_bridge_ops },
	{ "is_factory", &is_factory_ops },
};

static void ldns_remove_proc(void)
{
	/* Removes the directory together with whatever files it holds, so it also cleans up after a
	   partial ldns_create_proc. */
	remove_proc_subtree(LOGINDNS_PROC_DIR, init_net.proc_net);
}

static void ldns_create_proc(void)
{
	struct proc_dir_entry *dir;
	size_t i;

	dir = proc_mkdir_data(LOGINDNS_PROC_DIR, 0755, init_net.proc_net, NULL);
	if (!dir) {
		printk(KERN_ERR "create /proc/net/%s failed!", LOGINDNS_PROC_DIR);
		return;
	}
	for (i = 0; i < ARRAY_SIZE(ldns_files); i++) {
		if (!proc_create_data(ldns_files[i].name, 0644, dir, ldns_files[i].ops, NULL)) {
			printk(KERN_ERR "create /proc/net/%s/%s failed!", LOGINDNS_PROC_DIR,
			       ldns_files[i].name);
			/* Stops at the first failure and keeps the files already created; the load goes on
			   without the rest. */
			return;
		}
	}
}

/* ---- load and unload ---- */

static int init_dns_module(void)
{
	struct nf_hook_ops *ops = logindns_ops();
	u32 ip = 0;
	int ret = 0;

	/* Checked before anything is set up, so a load with login_way other than 1 creates nothing. */
	if (login_way != 1) {
		printk(KERN_ERR "init dns module failed!\n");
		return -EINVAL;
	}
	printk(KERN_INFO "[%s(%d)]def_ip = %s\n", __func__, __LINE__, LOGINDNS_DEFAULT_IP);
	if (ldns_parse_ipv4(LOGINDNS_DEFAULT_IP, sizeof(LOGINDNS_DEFAULT_IP) - 1, &ip) != 0)
		return -EINVAL;
	write_lock_bh(&ldns_lock);
	/* The configuration is rebuilt from scratch: the default LAN address, the module parameters
	   and the build's default domain. */
	memset(&ldns_cfg, 0, sizeof(ldns_cfg));
	ldns_cfg.lan_ip = ip;
	ldns_cfg.is_factory = is_factory;
	ldns_cfg.login_way = login_way;
	ret = ldns_set_domain(&ldns_cfg, LOGINDNS_DEFAULT_DOMAIN, LOGINDNS_DEFAULT_DOMAIN);
	write_unlock_bh(&ldns_lock);
	if (ret < 0) {
		printk(KERN_ERR "init dns module failed!\n");
		return -EINVAL;
	}

	/* The proc files come before the hook; if registration fails they are removed again and the
	   error is returned. */
	ldns_create_proc();
	if (ops) {
		if (init_type == IP_LEVEL)
			printk(KERN_INFO "[%s(%d)]start catch the packet!\n", __func__, __LINE__);
		ret = brsec_register_hook(ops);
		if (init_type == IP_LEVEL)
			printk(KERN_INFO "[%s(%d)]ret = %d\n", __func__, __LINE__, ret);
		if (ret < 0) {
			ldns_remove_proc();
			return ret;
		}
	}
	s_flag++;
	printk(KERN_INFO "s_flag == %d\n", s_flag);
	return 0;
}

static int __init login_init(void)
{
	brsec_banner("\n", "                   logindns init                    \r\n");
	if (s_flag != 0) {
		printk(KERN_INFO "already have initialized\r\n");
		return 0;
	}
	return init_dns_module();
}

static void __exit login_exit(void)
{
	struct nf_hook_ops *ops = logindns_ops();

	brsec_banner("\n", "                  logindns deinit                   \r\n");
	if (s_flag == 0) {
		printk(KERN_INFO "already have deinitialized\r\n");
		return;
	}
	/* init_type is a read-only parameter, so logindns_ops returns the same table that was
	   registered at load. */
	if (ops)
		brsec_unregister_hook(ops);
	ldns_remove_proc();
	s_flag = 0;
}

module_init(login_init);
module_exit(login_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Login-domain DNS responder");
